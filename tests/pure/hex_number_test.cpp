#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HexNumber.h"

namespace
{
    using Plugin::read_hex_u32;

    // The C library's base-16 reading on a 32-bit result. The library reads the magnitude (strtoull, 64 bits
    // everywhere) and the 32-bit rules are applied here: a magnitude above 0xFFFFFFFF gives 0xFFFFFFFF,
    // otherwise "-" negates modulo 2^32. strtoul itself cannot serve directly: unsigned long is 64 bits on
    // Linux, and Wine's msvcrt answers 1 instead of 0xFFFFFFFF for a "-" followed by a too wide magnitude.
    std::uint32_t library_reading(const char* a_text)
    {
        const auto blank = [](char a_c) { return a_c == ' ' || (a_c >= '\t' && a_c <= '\r'); };
        const char* p = a_text;
        while (blank(*p)) {
            ++p;
        }
        const bool negative = *p == '-';
        if (*p == '+' || *p == '-') {
            ++p;
        }
        // After the sign the library would not skip blanks or take a second sign.
        if (blank(*p) || *p == '+' || *p == '-') {
            return 0;
        }
        errno = 0;
        const unsigned long long magnitude = std::strtoull(p, nullptr, 16);
        if (errno == ERANGE || magnitude > 0xFFFF'FFFFull) {
            return 0xFFFF'FFFF;
        }
        const auto value = static_cast<std::uint32_t>(magnitude);
        return negative ? 0u - value : value;
    }

    struct HexCase
    {
        const char* text;
        std::uint32_t expected;
    };

    class ReadHex : public testing::TestWithParam<HexCase>
    {};

    TEST_P(ReadHex, MatchesTheExpectedValueAndTheLibrary)
    {
        const auto& c = GetParam();
        EXPECT_EQ(read_hex_u32(c.text), c.expected) << '"' << c.text << '"';
        EXPECT_EQ(library_reading(c.text), c.expected) << "library disagrees with the table on \"" << c.text << '"';
    }

    // clang-format off
    INSTANTIATE_TEST_SUITE_P(Texts, ReadHex,
        testing::Values(
            HexCase{ "", 0 },
            HexCase{ "14", 0x14 },
            HexCase{ "0x14", 0x14 },
            HexCase{ "0X14", 0x14 },
            HexCase{ "+14", 0x14 },
            HexCase{ "14zz", 0x14 },
            HexCase{ "  14", 0x14 },
            HexCase{ "\t\n\v\f\r14", 0x14 },
            HexCase{ "aBcDeF", 0xABCDEF },
            HexCase{ "0", 0 },
            HexCase{ "zz", 0 },
            HexCase{ "0x", 0 },
            HexCase{ "0xg", 0 },
            HexCase{ "x14", 0 },
            HexCase{ "- 14", 0 },
            HexCase{ "+-14", 0 },
            HexCase{ "14 15", 0x14 },
            HexCase{ "-1", 0xFFFF'FFFF },
            HexCase{ "-0x10", 0xFFFF'FFF0 },
            HexCase{ "-FFFFFFFF", 1 },
            HexCase{ "-0", 0 },
            HexCase{ "FFFFFFFF", 0xFFFF'FFFF },
            HexCase{ "00000000FFFFFFFF", 0xFFFF'FFFF },
            HexCase{ "123456789", 0xFFFF'FFFF },
            HexCase{ "100000000", 0xFFFF'FFFF },
            HexCase{ "-100000000", 0xFFFF'FFFF },
            HexCase{ "-FFFFFFFFFFFFFFFF", 0xFFFF'FFFF },
            HexCase{ "1FFFFFFFFFFFFFFFFF", 0xFFFF'FFFF },
            HexCase{ "0x0x14", 0 },
            // Bytes above 0x7F are neither blanks nor digits, whatever the sign of char.
            HexCase{ "\xA0" "14", 0 },
            HexCase{ "14\xFF", 0x14 },
            HexCase{ "\xB1" "14", 0 }));
    // clang-format on

    // Every combination of blanks, sign, prefix, digits and tail, checked against the library.
    TEST(ReadHexCombinations, AgreeWithTheLibrary)
    {
        const std::vector<std::string> blanks{ "", " ", "\t \n" };
        const std::vector<std::string> signs{ "", "+", "-" };
        const std::vector<std::string> prefixes{ "", "0x", "0X" };
        const std::vector<std::string> digits{ "", "0", "1", "fF", "7FFFFFFF", "80000000", "FFFFFFFF", "0000FFFFFFFF",
            "100000000", "FFFFFFFFFFFFFFFF", "10000000000000000" };
        const std::vector<std::string> tails{ "", "zz", " 1", "x1", "-" };
        int checked = 0;
        for (const auto& b : blanks) {
            for (const auto& s : signs) {
                for (const auto& p : prefixes) {
                    for (const auto& d : digits) {
                        for (const auto& t : tails) {
                            const auto text = b + s + p + d + t;
                            ASSERT_EQ(read_hex_u32(text.c_str()), library_reading(text.c_str())) << '"' << text << '"';
                            ++checked;
                        }
                    }
                }
            }
        }
        EXPECT_EQ(checked, 3 * 3 * 3 * 11 * 5);
    }
}
