#pragma once

#include <cstdint>
#include <optional>

// The arithmetic of the near-memory search, kept apart from the system calls so it can be tested on any
// machine. All values are unsigned 64-bit addresses or sizes.
namespace SFSE::detail
{
    inline constexpr std::uint64_t kBranchReach = 0x8000'0000;  // 2 GiB either way of a rel32 jump

    // 0 when a_multiple is 0; a_value when it is already a multiple; else the next multiple above it.
    [[nodiscard]] constexpr std::uint64_t round_up(std::uint64_t a_value, std::uint64_t a_multiple) noexcept
    {
        if (a_multiple == 0) {
            return 0;
        }
        const auto rest = a_value % a_multiple;
        return rest == 0 ? a_value : a_value + a_multiple - rest;
    }

    // 0 when a_multiple is 0; else the multiple at or below a_value.
    [[nodiscard]] constexpr std::uint64_t round_down(std::uint64_t a_value, std::uint64_t a_multiple) noexcept
    {
        return a_multiple == 0 ? 0 : a_value - a_value % a_multiple;
    }

    // The part of the address space from which a block can be reached by a rel32 jump at a_near; the
    // ends are aligned inward to the allocation granularity and clamped at both ends of the address space.
    struct search_window_t
    {
        std::uint64_t lower;
        std::uint64_t upper;

        friend constexpr bool operator==(const search_window_t&, const search_window_t&) noexcept = default;
    };

    [[nodiscard]] search_window_t make_search_window(std::uint64_t a_near, std::uint64_t a_granularity) noexcept;

    // One region as the system describes it.
    struct region_t
    {
        std::uint64_t base;
        std::uint64_t size;
        bool free;
    };

    // The granularity-aligned start of a block of a_size bytes inside a free region, or nothing when the
    // region is taken or too small once its base is rounded up.
    [[nodiscard]] std::optional<std::uint64_t> select_candidate(const region_t& a_region, std::uint64_t a_size,
        std::uint64_t a_granularity) noexcept;

    // What the search needs from the system: a description of the region holding an address, and a try at
    // reserving a block. Each reports (logs) its own failures.
    class RegionSource
    {
    public:
        virtual ~RegionSource() = default;
        // Nothing when the system cannot describe the address; the search then gives up.
        [[nodiscard]] virtual std::optional<region_t> query(std::uint64_t a_address) = 0;
        // The reserved block's address, or 0 when the system refuses; the search then goes on.
        [[nodiscard]] virtual std::uint64_t reserve(std::uint64_t a_address, std::uint64_t a_size) = 0;
    };

    // Where a block may lie so that a 5-byte jump placed at any byte of [a_first, a_last) reaches every byte of
    // it: it starts at or above `lowest` and ends (one past its last byte) at or below `end`. An empty range
    // counts as the single byte a_first.
    struct branch_reach_t
    {
        std::uint64_t lowest;
        std::uint64_t end;

        friend constexpr bool operator==(const branch_reach_t&, const branch_reach_t&) noexcept = default;
    };

    [[nodiscard]] branch_reach_t make_branch_reach(std::uint64_t a_first, std::uint64_t a_last) noexcept;

    // Walks the window around a_near upward region by region and reserves the first block that a jump at
    // a_near reaches in full: the lowest suitable address in the window, not the nearest one. 0 when nothing
    // could be reserved.
    [[nodiscard]] std::uint64_t find_near_block(std::uint64_t a_size, std::uint64_t a_near, std::uint64_t a_granularity,
        RegionSource& a_source);

    // The same for jumps from any byte of [a_first, a_last), the walk going round a_last.
    [[nodiscard]] std::uint64_t find_near_block(std::uint64_t a_size, std::uint64_t a_first, std::uint64_t a_last,
        std::uint64_t a_granularity, RegionSource& a_source);
}
