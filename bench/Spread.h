#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

// What the benchmarks print of their rounds: the median of a variant's times, and the smallest, median and
// largest of the per-round ratio of two variants timed in the same rounds.
namespace bench
{
    [[nodiscard]] inline double median(std::vector<double> a_values)
    {
        std::sort(a_values.begin(), a_values.end());
        const auto n = a_values.size();
        return n % 2 ? a_values[n / 2] : (a_values[n / 2 - 1] + a_values[n / 2]) / 2;
    }

    struct Spread
    {
        double min;
        double median;
        double max;
    };

    // a_over[i] / a_under[i] for each round i; both hold one time per round, at least one round.
    [[nodiscard]] inline Spread ratio_spread(const std::vector<double>& a_over, const std::vector<double>& a_under)
    {
        std::vector<double> per_round;
        for (std::size_t i = 0; i < a_over.size(); ++i) {
            per_round.push_back(a_over[i] / a_under[i]);
        }
        const auto [min, max] = std::minmax_element(per_round.begin(), per_round.end());
        return { *min, median(per_round), *max };
    }
}
