/*
 * Checks the search for a free block of memory close enough to code for a 5-byte jump to reach it.
 * The early tests cover its parts: rounding, the window to walk and the choice of an address
 * inside one region. The later ones run find_near_block over fake address spaces, which answer its
 * query and reserve calls through RegionSource, so no real memory is reserved. A search walks the
 * window upward, asks for one region at a time, and tries to reserve a candidate when a region
 * offers one.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "SFSE/detail/TrampolineCode.h"
#include "SFSE/detail/TrampolineSearch.h"

namespace
{
    using namespace SFSE::detail;

    // 64 KiB, the allocation granularity of Windows: blocks can start only at multiples of it.
    constexpr std::uint64_t kGran = 0x1'0000;

    TEST(TrampolineRounding, UpAndDown)
    {
        struct Case
        {
            std::uint64_t value, multiple, up, down;
        };
        // An exact multiple stays as it is in both directions. For 0x1'4000'1530 the neighbours
        // are 0x1'4001'0000 above and 0x1'4000'0000 below.
        const Case cases[] = {
            { 0, kGran, 0, 0 },
            { 1, kGran, kGran, 0 },
            { kGran, kGran, kGran, kGran },
            { kGran + 1, kGran, 2 * kGran, kGran },
            { 0x1'4000'1530, kGran, 0x1'4001'0000, 0x1'4000'0000 },
            { 0x1234, 0, 0, 0 },  // no granularity gives 0 either way
            { 7, 1, 7, 7 },
        };
        for (const auto& c : cases) {
            EXPECT_EQ(round_up(c.value, c.multiple), c.up) << std::hex << c.value << " / " << c.multiple;
            EXPECT_EQ(round_down(c.value, c.multiple), c.down) << std::hex << c.value << " / " << c.multiple;
        }
    }

    TEST(TrampolineWindow, BoundsAtBothEndsOfTheAddressSpace)
    {
        struct Case
        {
            std::uint64_t near, lower, upper;
        };
        // The window is near minus and plus 2 GiB, held within the 64-bit range. The lower end is
        // rounded up and the upper end down, so 0xC000'1530 becomes 0xC001'0000. An upper end that
        // reaches the last address is kept unrounded, as the last two rows show.
        const Case cases[] = {
            { 0, 0, 0x8000'0000 },
            { 0x7FFF'FFFF, 0, 0xFFFF'0000 },  // below 2 GiB: the walk starts at 0
            { 0x8000'0000, 0, 0x1'0000'0000 },
            { 0x8000'0001, kGran, 0x1'0000'0000 },
            { 0x1'4000'1530, 0xC001'0000, 0x1'C000'0000 },  // both ends rounded inward
            { 0xFFFF'FFFF'7FFF'FFFE, 0xFFFF'FFFF'0000'0000, 0xFFFF'FFFF'FFFF'0000 },
            { 0xFFFF'FFFF'7FFF'FFFF, 0xFFFF'FFFF'0000'0000, 0xFFFF'FFFF'FFFF'FFFF },  // runs to the very top
            { 0xFFFF'FFFF'FFFF'FFFF, 0xFFFF'FFFF'8000'0000, 0xFFFF'FFFF'FFFF'FFFF },
        };
        for (const auto& c : cases) {
            EXPECT_EQ(make_search_window(c.near, kGran), (search_window_t{ c.lower, c.upper })) << std::hex << c.near;
        }
    }

    TEST(TrampolineCandidate, AlignedStartMustLeaveTheWholeSize)
    {
        constexpr std::uint64_t kSize = 64;
        struct Case
        {
            const char* what;
            region_t region;
            std::optional<std::uint64_t> candidate;
        };
        // Rounding 0x1'0001 up to 0x2'0000 uses up 0xFFFF bytes, so the region needs that many
        // plus kSize. When the rounded base lies past the end, the space left must count as none;
        // an unsigned subtraction would wrap to a huge number and accept the region.
        const Case cases[] = {
            { "aligned, large", { 0x2'0000, 0x10'0000, true }, 0x2'0000 },
            { "fits exactly after rounding", { 0x1'0001, 0xFFFF + kSize, true }, 0x2'0000 },
            { "one byte short after rounding", { 0x1'0001, 0xFFFF + kSize - 1, true }, std::nullopt },
            { "rounded base at the end", { 0x1'0001, 0xFFFF, true }, std::nullopt },
            { "rounded base past the end", { 0x1'0001, 0x100, true }, std::nullopt },
            { "taken", { 0x2'0000, 0x10'0000, false }, std::nullopt },
        };
        for (const auto& c : cases) {
            EXPECT_EQ(select_candidate(c.region, kSize, kGran), c.candidate) << c.what;
        }
    }

    // A made-up address space: regions in ascending order, addresses the system refuses to reserve, and an
    // address from which on it cannot describe anything.
    class FakeSpace : public RegionSource
    {
    public:
        // Must cover every address the walk asks for below queryLimit, since a gap is reported as
        // a test failure.
        std::vector<region_t> regions;
        std::set<std::uint64_t> refused;
        // The first address that query cannot describe. The default leaves out only the very last
        // address.
        std::uint64_t queryLimit{ ~0ull };
        // Every address asked for, in order. Together with reserves it lets a test check the path
        // of the walk and not just its result.
        std::vector<std::uint64_t> queries;
        std::vector<std::uint64_t> reserves;

        std::optional<region_t> query(std::uint64_t a_address) override
        {
            // Recorded before the limit is checked, so a query that fails is counted too.
            queries.push_back(a_address);
            if (a_address >= queryLimit) {
                return std::nullopt;
            }
            for (const auto& r : regions) {
                // Compares the distance from the base instead of computing the region's end, which
                // wraps to 0 for a region that runs to the top of the address space.
                if (a_address >= r.base && a_address - r.base < r.size) {
                    return r;
                }
            }
            ADD_FAILURE() << "query outside the made-up space: " << std::hex << a_address;
            return std::nullopt;
        }

        std::uint64_t reserve(std::uint64_t a_address, std::uint64_t) override
        {
            reserves.push_back(a_address);
            // 0 stands for a refused reservation, the same value find_near_block returns when it
            // finds nothing.
            return refused.contains(a_address) ? 0 : a_address;
        }
    };

    // near = 0x1'4000'0000, window [0xC000'0000, 0x1'C000'0000)
    constexpr std::uint64_t kNear = 0x1'4000'0000;

    TEST(TrampolineSearch, TakesTheLowestSuitableRegionNotTheNearest)
    {
        FakeSpace space;
        // The walk starts inside the first region. The free one at 0xC800'1000 ends at
        // 0xC800'2000, before the next granule at 0xC801'0000, so it is passed over. The one at
        // 0xD800'1000 rounds up to 0xD801'0000 and has room, which ends the search before the
        // region next to kNear is looked at.
        space.regions = {
            { 0, 0xC800'1000, false },
            { 0xC800'1000, 0x1000, true },  // free, but its rounded base lies past its end
            { 0xC800'2000, 0x0FFF'F000, false },
            { 0xD800'1000, 0x2'0000, true },  // far below near: the one taken
            { 0xD802'1000, kNear + 0x1'0000 - 0xD802'1000, false },
            { kNear + 0x1'0000, 0x10'0000, true },  // just above near
            { kNear + 0x11'0000, ~0ull - (kNear + 0x11'0000), false },
        };
        EXPECT_EQ(find_near_block(64, kNear, kGran, space), 0xD801'0000u);
        EXPECT_EQ(space.queries.front(), 0xC000'0000u);
        // A region without a candidate causes no reservation attempt.
        EXPECT_EQ(space.reserves, (std::vector<std::uint64_t>{ 0xD801'0000 }));
    }

    TEST(TrampolineSearch, RefusedReservationGoesOnWithLaterRegions)
    {
        FakeSpace space;
        space.regions = {
            { 0, 0xD000'0000, false },
            { 0xD000'0000, 0x10'0000, true },
            { 0xD010'0000, 0x1000'0000, false },
            { 0xE010'0000, 0x10'0000, true },
            { 0xE020'0000, ~0ull - 0xE020'0000, false },
        };
        // The refused region holds 16 granules, yet only its first is tried: after a refusal the
        // walk moves on to the next region, as the two recorded reservations show.
        space.refused = { 0xD000'0000 };
        EXPECT_EQ(find_near_block(64, kNear, kGran, space), 0xE010'0000u);
        EXPECT_EQ(space.reserves, (std::vector<std::uint64_t>{ 0xD000'0000, 0xE010'0000 }));
    }

    TEST(TrampolineSearch, EndsEmptyWithoutASuitableRegionOrWhenTheSystemCannotTell)
    {
        {
            SCOPED_TRACE("nothing free in the window");
            FakeSpace space;
            space.regions = { { 0, 0x1'0000'0000, false }, { 0x1'0000'0000, 0x1'0000'0000, false },
                { 0x2'0000'0000, ~0ull - 0x2'0000'0000, true } };
            EXPECT_EQ(find_near_block(64, kNear, kGran, space), 0u);
            EXPECT_TRUE(space.reserves.empty());
            // the walk stops at the top of the window, before the free region beyond it
            EXPECT_EQ(space.queries, (std::vector<std::uint64_t>{ 0xC000'0000, 0x1'0000'0000 }));
        }
        {
            SCOPED_TRACE("the system fails to describe a region");
            FakeSpace space;
            space.regions = { { 0, 0xD000'0000, false }, { 0xD000'0000, 0x10'0000, true } };
            space.refused = { 0xD000'0000 };
            // This is where the last region ends, so after the refusal at 0xD000'0000 the next
            // query gets no answer.
            space.queryLimit = 0xD010'0000;
            EXPECT_EQ(find_near_block(64, kNear, kGran, space), 0u);
            // The queries are 0xC000'0000, 0xD000'0000 and 0xD010'0000. The third returns nothing,
            // and that ends the search with 0 instead of skipping ahead.
            EXPECT_EQ(space.queries.size(), 3u);
            EXPECT_EQ(space.queries.back(), 0xD010'0000u);
        }
    }

    TEST(TrampolineSearch, LowNearAddressStartsAtZeroAndTopRegionEndsTheWalk)
    {
        {
            FakeSpace space;
            // The free region has exactly the 0x1000 bytes requested and starts on a granule, so
            // it just fits.
            space.regions = { { 0, kGran, false }, { kGran, 0x1000, true },
                { kGran + 0x1000, ~0ull - kGran - 0x1000, false } };
            EXPECT_EQ(find_near_block(0x1000, 0x1000, kGran, space), kGran);
            EXPECT_EQ(space.queries.front(), 0u);
        }
        {
            // Near the very top the window runs to the last address; a region that reaches it ends the walk
            // instead of wrapping round to 0.
            FakeSpace space;
            // Base plus size is 2^64, which is 0 in 64 bits. A walk that simply continued at the
            // region's end would start over at the bottom.
            space.regions = { { 0xFFFF'FFFF'0000'0000, 0x1'0000'0000, true } };
            space.refused = { 0xFFFF'FFFF'0000'0000 };
            EXPECT_EQ(find_near_block(64, 0xFFFF'FFFF'F000'0000, kGran, space), 0u);
            EXPECT_EQ(space.queries.size(), 1u);
        }
    }
}

namespace
{
    using namespace SFSE::detail;

    // Has its own name because both unnamed namespaces in a source file are the same one, where a
    // second kGran would be a redefinition.
    constexpr std::uint64_t kGranule = 0x1'0000;
    constexpr std::uint64_t kTop = 0xFFFF'FFFF'FFFF'FFFF;

    TEST(TrampolineReach, BlockBoundsForJumpsFromEveryByteOfTheRange)
    {
        struct Case
        {
            // Half-open: the last byte a jump can start from is last - 1.
            std::uint64_t first, last;
            branch_reach_t reach;
        };
        // The upper bound is first + 5 + 2 GiB and is exclusive; the lower one is last - 1 + 5 - 2
        // GiB and is inclusive. The first byte limits the reach upward and the last byte limits it
        // downward, so a longer range raises the lower bound: with last at 0x1'4400'0000 it is
        // 0xC400'0004 instead of 0xC000'0005.
        const Case cases[] = {
            { 0x1'4000'0000, 0x1'4000'0001, { 0xC000'0005, 0x1'C000'0005 } },
            { 0x1'4000'0000, 0x1'4000'0000, { 0xC000'0005, 0x1'C000'0005 } },  // empty: the byte a_first
            { 0x1'4000'0000, 0x1'4400'0000, { 0xC400'0004, 0x1'C000'0005 } },  // the lowest from the last byte
            { 0x1000, 0x1001, { 0, 0x8000'1005 } },                            // clamped at 0
            { 0x7FFF'FFFB, 0x7FFF'FFFC, { 0, 0x1'0000'0000 } },                // lowest exactly 0
            { 0x7FFF'FFFC, 0x7FFF'FFFD, { 1, 0x1'0000'0001 } },
            { kTop - 0x10, kTop - 0xF, { kTop - 0x10 + 5 - 0x8000'0000, kTop } },  // clamped at the top
        };
        for (const auto& c : cases) {
            EXPECT_EQ(make_branch_reach(c.first, c.last), c.reach) << std::hex << c.first << ".." << c.last;
        }
    }

    // One free region in an otherwise taken address space.
    class OneFreeRegion : public RegionSource
    {
    public:
        explicit OneFreeRegion(region_t a_free) : free_(a_free) {}

        // Answers for any address with one of three regions: the taken space below, the free
        // region, or the taken space above it. The free region must end below the top of the
        // address space, because its end is computed by plain addition.
        std::optional<region_t> query(std::uint64_t a_address) override
        {
            const auto end = free_.base + free_.size;
            if (a_address < free_.base) {
                return region_t{ 0, free_.base, false };
            }
            if (a_address < end) {
                return free_;
            }
            return region_t{ end, kTop - end, false };
        }

        // Accepts every address, so the result of a search depends only on how it picks the
        // candidate.
        std::uint64_t reserve(std::uint64_t a_address, std::uint64_t) override { return a_address; }

    private:
        region_t free_;
    };

    // The jumps come from [first, last); the reach ends at the byte after first + 5 + 2 GiB - 1 above and at
    // last - 1 + 5 - 2 GiB below. A block is taken only when every byte of it is reached from every byte.
    TEST(TrampolineSearch, BlocksAtTheExactEndsOfTheReach)
    {
        constexpr std::uint64_t kJump = 0x1'4000'0000;  // single jump byte: reach [0xC000'0005, 0x1'C000'0005)
        struct Case
        {
            const char* what;
            std::uint64_t first, last, size;
            region_t free;
            std::uint64_t block;  // 0: none
        };
        // The highest reachable byte for a jump at kJump is 0x1'C000'0004, so a block at
        // 0x1'C000'0000 may hold 5 bytes but not 6. Downward the limit is 0xC000'0005, which
        // rounds up to 0xC001'0000; moving the jump 5 bytes lower puts the limit exactly on
        // 0xC000'0000. The region of 0x1'0040 bytes ends at 0xC000'0040, before the first granule
        // in reach, and so gives nothing.
        const Case cases[] = {
            { "the granule at exactly 2 GiB above is out of reach", kJump, kJump + 1, 64,
                { 0x1'BFFF'F000, 0x2'0000, true }, 0 },
            { "... unless the block is 5 bytes", kJump, kJump + 1, 5, { 0x1'BFFF'F000, 0x2'0000, true },
                0x1'C000'0000 },
            { "... and 6 is one too many", kJump, kJump + 1, 6, { 0x1'BFFF'F000, 0x2'0000, true }, 0 },
            { "the granule below it is taken", kJump, kJump + 1, 64, { 0x1'BFFF'0000, 0x2'0000, true }, 0x1'BFFF'0000 },
            { "a region across the lower end gives its first granule in reach", kJump, kJump + 1, 64,
                { 0xBFFF'0000, 0x4'0000, true }, 0xC001'0000 },
            { "the lowest target itself on a granule", kJump - 5, kJump - 4, 64, { 0xBFFF'0000, 0x4'0000, true },
                0xC000'0000 },
            { "one byte higher, the next granule", kJump - 4, kJump - 3, 64, { 0xBFFF'0000, 0x4'0000, true },
                0xC001'0000 },
            { "a region in reach only below its aligned base + size", kJump, kJump + 1, 64,
                { 0xBFFF'0000, 0x1'0040, true }, 0 },
            { "jumps from all of the code: the lower end follows its last byte", kJump, kJump + 0x400'0000, 64,
                { 0xBFFF'0000, 0x1000'0000, true }, 0xC401'0000 },
            { "... and the upper end its first", kJump, kJump + 0x400'0000, 64, { 0x1'BFFF'0000, 0x2'0000, true },
                0x1'BFFF'0000 },
            { "... so the granule at 2 GiB above the first byte is out", kJump, kJump + 0x400'0000, 64,
                { 0x1'BFFF'F000, 0x2'0000, true }, 0 },
        };
        for (const auto& c : cases) {
            OneFreeRegion space{ c.free };
            // A range of one byte goes through the overload that takes a single address, the
            // others through the one that takes a range, so the table holds both to the same
            // limits.
            const auto block = c.last == c.first + 1 ? find_near_block(c.size, c.first, kGranule, space)
                                                     : find_near_block(c.size, c.first, c.last, kGranule, space);
            EXPECT_EQ(block, c.block) << c.what;
            if (block != 0) {
                // What the jump encoder says: both ends of the block from both ends of the range.
                for (const auto source : { c.first, c.last - 1 }) {
                    // The extremes are enough: the displacement grows steadily with the target and
                    // shrinks with the source, so if all four corner pairs fit in 32 bits, every
                    // pair between them does.
                    EXPECT_TRUE(rel32_displacement(source + 5, block).has_value()) << c.what;
                    EXPECT_TRUE(rel32_displacement(source + 5, block + c.size - 1).has_value()) << c.what;
                }
            }
        }
    }
}
