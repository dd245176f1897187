#include "SFSE/TrampolineSearch.h"

namespace SFSE::detail
{
    search_window_t make_search_window(std::uint64_t a_near, std::uint64_t a_granularity) noexcept
    {
        constexpr std::uint64_t kHighest = 0xFFFF'FFFF'FFFF'FFFF;
        const auto lower = a_near >= kBranchReach ? round_up(a_near - kBranchReach, a_granularity) : 0;
        const auto upper = a_near < kHighest - kBranchReach ? round_down(a_near + kBranchReach, a_granularity) : kHighest;
        return { lower, upper };
    }

    std::optional<std::uint64_t> select_candidate(const region_t& a_region, std::uint64_t a_size,
        std::uint64_t a_granularity) noexcept
    {
        if (!a_region.free) {
            return std::nullopt;
        }
        const auto end = a_region.base + a_region.size;
        const auto candidate = round_up(a_region.base, a_granularity);
        if (candidate < end && end - candidate >= a_size) {
            return candidate;
        }
        return std::nullopt;
    }

    std::uint64_t find_near_block(std::uint64_t a_size, std::uint64_t a_near, std::uint64_t a_granularity,
        RegionSource& a_source)
    {
        const auto window = make_search_window(a_near, a_granularity);
        auto cursor = window.lower;
        do {
            const auto region = a_source.query(cursor);
            if (!region) {
                return 0;
            }
            const auto next = region->base + region->size;
            // A region that does not move the walk forward (it wraps past the top of the address space)
            // would make it spin for ever.
            if (next <= cursor) {
                return 0;
            }
            cursor = next;
            if (const auto candidate = select_candidate(*region, a_size, a_granularity)) {
                if (const auto block = a_source.reserve(*candidate, a_size)) {
                    return block;
                }
            }
        } while (cursor < window.upper);
        return 0;
    }
}
