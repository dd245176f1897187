/*
 * Finds room for a block that rel32 jumps from a given address or range can reach, using plain
 * address arithmetic over a region source. The walk asks the source for one region after another
 * from the bottom of a window upwards, takes the lowest aligned place in each that fits the reach,
 * and tries to reserve it. A refused reservation only moves the walk on; 0 means that nothing was
 * found.
 */
#include "SFSE/detail/TrampolineSearch.h"

namespace SFSE::detail
{
    search_window_t make_search_window(std::uint64_t a_near, std::uint64_t a_granularity) noexcept
    {
        constexpr std::uint64_t kHighest = 0xFFFF'FFFF'FFFF'FFFF;
        // Both ends are rounded inwards and held within 64 bits. For 0x1'4000'0000 the window runs
        // from 0xC000'0000 to 0x1'C000'0000; an address below 2 GiB starts it at 0.
        const auto lower = a_near >= kBranchReach ? round_up(a_near - kBranchReach, a_granularity) : 0;
        const auto upper = a_near < kHighest - kBranchReach ? round_down(a_near + kBranchReach, a_granularity)
                                                            : kHighest;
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
        // The first test keeps the subtraction from wrapping when rounding passes the region's
        // end. A free region at 0x12000 of 0x30000 bytes with granularity 0x10000 gives 0x20000,
        // with 0x22000 bytes left.
        if (candidate < end && end - candidate >= a_size) {
            return candidate;
        }
        return std::nullopt;
    }

    branch_reach_t make_branch_reach(std::uint64_t a_first, std::uint64_t a_last) noexcept
    {
        constexpr std::uint64_t kHighest = 0xFFFF'FFFF'FFFF'FFFF;
        constexpr std::uint64_t kLength = 5;  // the jump's displacement counts from the byte after it
        // a_last is exclusive, and an empty or reversed range counts as the one byte a_first. For
        // 0x1'4000'0000 to 0x1'4100'0000 the reach is 0xC100'0004 to 0x1'C000'0005.
        const auto last = a_last > a_first ? a_last - 1 : a_first;
        // From the last byte the lowest target is last + 5 - 2 GiB; from the first the highest is
        // first + 5 + 2 GiB - 1, so a block may end one byte above that.
        const auto lowest = last >= kBranchReach - kLength ? last - (kBranchReach - kLength) : 0;
        const auto end = a_first < kHighest - kLength - kBranchReach ? a_first + kLength + kBranchReach : kHighest;
        return { lowest, end };
    }

    namespace
    {
        // The block inside a region that also lies within the reach, if there is one.
        std::optional<std::uint64_t> reachable_candidate(const region_t& a_region, std::uint64_t a_size,
            std::uint64_t a_granularity, const branch_reach_t& a_reach) noexcept
        {
            auto candidate = select_candidate(a_region, a_size, a_granularity);
            if (!candidate) {
                return std::nullopt;
            }
            if (*candidate < a_reach.lowest) {
                // The region starts too low but may extend into the reach, so the candidate moves
                // up to the first aligned address there: 0xC100'0004 becomes 0xC101'0000 with
                // granularity 0x10000.
                const auto raised = round_up(a_reach.lowest, a_granularity);
                const auto end = a_region.base + a_region.size;
                // A raised value below the lowest address means that the rounding wrapped past 64
                // bits.
                if (raised < a_reach.lowest || raised >= end || end - raised < a_size) {
                    return std::nullopt;
                }
                candidate = raised;
            }
            // The candidate is the lowest one possible, so if it ends beyond the reach, any higher
            // one in this region would too.
            if (*candidate > a_reach.end || a_reach.end - *candidate < a_size) {
                return std::nullopt;
            }
            return candidate;
        }

        std::uint64_t walk(std::uint64_t a_size, std::uint64_t a_near, const branch_reach_t& a_reach,
            std::uint64_t a_granularity, RegionSource& a_source)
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
                // The cursor moves on before the region is tried, so a failed reservation cannot
                // bring the same region up again.
                cursor = next;
                if (const auto candidate = reachable_candidate(*region, a_size, a_granularity, a_reach)) {
                    if (const auto block = a_source.reserve(*candidate, a_size)) {
                        return block;
                    }
                }
            } while (cursor < window.upper);
            return 0;
        }
    }

    std::uint64_t find_near_block(std::uint64_t a_size, std::uint64_t a_near, std::uint64_t a_granularity,
        RegionSource& a_source)
    {
        // Should a_near + 1 wrap to 0, make_branch_reach still treats the range as the single byte
        // a_near.
        return walk(a_size, a_near, make_branch_reach(a_near, a_near + 1), a_granularity, a_source);
    }

    std::uint64_t find_near_block(std::uint64_t a_size, std::uint64_t a_first, std::uint64_t a_last,
        std::uint64_t a_granularity, RegionSource& a_source)
    {
        // The walk centres on a_last because the range's last byte sets the lowest usable address;
        // the limit set by a_first is applied to each candidate.
        return walk(a_size, a_last, make_branch_reach(a_first, a_last), a_granularity, a_source);
    }
}
