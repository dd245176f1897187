#include <gtest/gtest.h>

#include <vector>

#include "SFSE/detail/UnwindCode.h"

namespace
{
    using namespace SFSE::detail;

    // Listings as the system reads them: version 1 with the chain flag (0x21), prologue size, code count, no frame
    // register; the codes padded to an even count; then the chained RUNTIME_FUNCTION.
    TEST(UnwindCode, ChainedInfoByteForByte)
    {
        const runtime_function_t chain{ 0x1122'3344, 0x5566'7788, 0x99AA'BBCC };
        const std::vector<std::uint8_t> chainBytes{ 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 0xCC, 0xBB, 0xAA,
            0x99 };
        struct Case
        {
            std::uint8_t prolog;
            std::uint32_t alloc;
            std::vector<std::uint8_t> head;
        };
        const Case cases[] = {
            { 7, 0x20, { 0x21, 7, 1, 0, 7, 0x32, 0, 0 } },  // sub rsp, 0x20 ending at 7: UWOP_ALLOC_SMALL, (0x20-8)/8
            { 4, 8, { 0x21, 4, 1, 0, 4, 0x02, 0, 0 } },     // the smallest allocation
            { 4, 128, { 0x21, 4, 1, 0, 4, 0xF2, 0, 0 } },   // the largest small one
            { 0, 0, { 0x21, 0, 0, 0 } },                    // no prologue: only the routine's frame
        };
        for (const auto& c : cases) {
            auto expected = c.head;
            expected.insert(expected.end(), chainBytes.begin(), chainBytes.end());
            EXPECT_EQ(make_chained_unwind_info(c.prolog, c.alloc, chain), expected) << c.alloc;
            const auto end = unwind_info_codes_end(expected);
            ASSERT_TRUE(end.has_value());
            EXPECT_EQ(*end, c.head.size()) << c.alloc;
        }
        for (const std::uint32_t alloc : { 4u, 136u, 0x1000u }) {
            EXPECT_FALSE(make_chained_unwind_info(7, alloc, chain).has_value()) << alloc;
        }
    }

    TEST(UnwindCode, CodesEndOfOtherRoutinesInfo)
    {
        // Three codes are padded to four; version 2 is read the same way; unknown versions and short spans are not.
        const std::vector<std::uint8_t> three{ 0x01, 10, 3, 0, 10, 0x32, 4, 0x30, 2, 0x70, 0, 0 };
        EXPECT_EQ(unwind_info_codes_end(three), 12u);
        const std::vector<std::uint8_t> version2{ 0x02, 0, 0, 0 };
        EXPECT_EQ(unwind_info_codes_end(version2), 4u);
        const std::vector<std::uint8_t> version3{ 0x03, 0, 0, 0 };
        EXPECT_FALSE(unwind_info_codes_end(version3).has_value());
        const std::vector<std::uint8_t> cut{ 0x01, 10, 3, 0, 10, 0x32 };
        EXPECT_FALSE(unwind_info_codes_end(cut).has_value());
    }
}
