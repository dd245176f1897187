#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "SFSE/TrampolineSearch.h"

namespace
{
    using namespace SFSE::detail;

    constexpr std::uint64_t kGran = 0x1'0000;

    TEST(TrampolineRounding, UpAndDown)
    {
        struct Case
        {
            std::uint64_t value, multiple, up, down;
        };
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
        const Case cases[] = {
            { 0, 0, 0x8000'0000 },
            { 0x7FFF'FFFF, 0, 0xFFFF'0000 },                 // below 2 GiB: the walk starts at 0
            { 0x8000'0000, 0, 0x1'0000'0000 },
            { 0x8000'0001, kGran, 0x1'0000'0000 },
            { 0x1'4000'1530, 0xC001'0000, 0x1'C000'0000 },   // both ends rounded inward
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
        std::vector<region_t> regions;
        std::set<std::uint64_t> refused;
        std::uint64_t queryLimit{ ~0ull };
        std::vector<std::uint64_t> queries;
        std::vector<std::uint64_t> reserves;

        std::optional<region_t> query(std::uint64_t a_address) override
        {
            queries.push_back(a_address);
            if (a_address >= queryLimit) {
                return std::nullopt;
            }
            for (const auto& r : regions) {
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
            return refused.contains(a_address) ? 0 : a_address;
        }
    };

    // near = 0x1'4000'0000, window [0xC000'0000, 0x1'C000'0000)
    constexpr std::uint64_t kNear = 0x1'4000'0000;

    TEST(TrampolineSearch, TakesTheLowestSuitableRegionNotTheNearest)
    {
        FakeSpace space;
        space.regions = {
            { 0, 0xC800'1000, false },
            { 0xC800'1000, 0x1000, true },             // free, but its rounded base lies past its end
            { 0xC800'2000, 0x0FFF'F000, false },
            { 0xD800'1000, 0x2'0000, true },           // far below near: the one taken
            { 0xD802'1000, kNear + 0x1'0000 - 0xD802'1000, false },
            { kNear + 0x1'0000, 0x10'0000, true },     // just above near
            { kNear + 0x11'0000, ~0ull - (kNear + 0x11'0000), false },
        };
        EXPECT_EQ(find_near_block(64, kNear, kGran, space), 0xD801'0000u);
        EXPECT_EQ(space.queries.front(), 0xC000'0000u);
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
            space.queryLimit = 0xD010'0000;
            EXPECT_EQ(find_near_block(64, kNear, kGran, space), 0u);
            EXPECT_EQ(space.queries.size(), 3u);
            EXPECT_EQ(space.queries.back(), 0xD010'0000u);
        }
    }

    TEST(TrampolineSearch, LowNearAddressStartsAtZeroAndTopRegionEndsTheWalk)
    {
        {
            FakeSpace space;
            space.regions = { { 0, kGran, false }, { kGran, 0x1000, true }, { kGran + 0x1000, ~0ull - kGran - 0x1000, false } };
            EXPECT_EQ(find_near_block(0x1000, 0x1000, kGran, space), kGran);
            EXPECT_EQ(space.queries.front(), 0u);
        }
        {
            // Near the very top the window runs to the last address; a region that reaches it ends the walk
            // instead of wrapping round to 0.
            FakeSpace space;
            space.regions = { { 0xFFFF'FFFF'0000'0000, 0x1'0000'0000, true } };
            space.refused = { 0xFFFF'FFFF'0000'0000 };
            EXPECT_EQ(find_near_block(64, 0xFFFF'FFFF'F000'0000, kGran, space), 0u);
            EXPECT_EQ(space.queries.size(), 1u);
        }
    }
}
