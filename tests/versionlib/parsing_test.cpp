/*
 * Runs literal strings through the number, version, file name and CSV parsers and compares the
 * results with tables of expected values. The first three parsers answer a rejected text with an
 * empty optional, while parse_csv returns a table whose error string is empty on success. No test
 * here writes a file: paths and CSV content are passed as plain text.
 */
#include <gtest/gtest.h>

#include <optional>

#include "Csv.h"
#include "FileName.h"
#include "Numbers.h"

namespace
{
    using namespace versionlib;

    TEST(VersionlibParsing, NumbersAreDecimalOrHexAndNothingElse)
    {
        const struct
        {
            const char* text;
            std::optional<std::uint64_t> value;
        } cases[] = {
            { "109296", 109'296 },
            { "0x1AB2f", 0x1'AB2F },
            { "0X10", 0x10 },
            { "0", 0 },
            { "18446744073709551615", 0xFFFF'FFFF'FFFF'FFFF },
            { "0xFFFFFFFFFFFFFFFF", 0xFFFF'FFFF'FFFF'FFFF },
            { "18446744073709551616", std::nullopt },  // one above 2^64 - 1
            { "0x10000000000000000", std::nullopt },
            { "", std::nullopt },
            { "0x", std::nullopt },
            { "-1", std::nullopt },
            { "+1", std::nullopt },
            { "0x-1", std::nullopt },
            { " 1", std::nullopt },
            { "12a", std::nullopt },
            { "1e3", std::nullopt },
        };
        for (const auto& c : cases) {
            // The text is streamed after the check so that a failure names its row; EXPECT lets
            // the remaining rows still run.
            EXPECT_EQ(parse_number(c.text), c.value) << c.text;
        }
    }

    TEST(VersionlibParsing, VersionsHaveFourSixteenBitParts)
    {
        EXPECT_EQ(parse_version("1.14.70.0"), (REL::Version{ 1, 14, 70, 0 }));
        EXPECT_EQ(parse_version("65535.0.0.65535"), (REL::Version{ 65535, 0, 0, 65535 }));
        // These cover too few and too many parts, 65536 as one above the 16-bit range, an empty
        // part in the middle or at the end, and a part that is no number.
        for (const char* bad : { "1.14.70", "1.14.70.0.1", "1.14.70.65536", "1..70.0", "1.14.70.", "", "1.14.70.x" }) {
            EXPECT_EQ(parse_version(bad), std::nullopt) << bad;
        }
    }

    TEST(VersionlibParsing, FileNamesGiveBuildAndEdition)
    {
        const struct
        {
            const char* path;
            // When this is false, version and msstore are never compared, so such rows leave them
            // at {} and false.
            bool matches;
            REL::Version version;
            bool msstore;
        } cases[] = {
            { "versionlib-1-14-70-0.bin", true, { 1, 14, 70, 0 }, false },
            { "versionlib-1-14-70-0-1.bin", true, { 1, 14, 70, 0 }, true },
            { "C:\\Games\\Data\\SFSE\\Plugins\\VersionLib-1-14-70-0-1.BIN", true, { 1, 14, 70, 0 }, true },
            { "/a/b.bin/versionlib-1-15-1-7.bin", true, { 1, 15, 1, 7 }, false },
            { "versionlib-1-14-70-0-2.bin", false, {}, false },  // no edition has number 2
            { "versionlib-1-14-70-0-1-1.bin", false, {}, false },
            { "versionlib-1-14-70.bin", false, {}, false },
            { "versionlib-1-14--70-0.bin", false, {}, false },
            { "versionlib-1-14-70-65536.bin", false, {}, false },
            { "versionlib-1-14-70-0.csv", false, {}, false },
            { "versionlib-.bin", false, {}, false },
            { "versionlib-1-14-70-0.bin/other.bin", false, {}, false },
        };
        for (const auto& c : cases) {
            const auto info = parse_file_name(c.path);
            // ASSERT ends the test on a mismatch, so below this line info is present exactly in
            // the rows that set matches.
            ASSERT_EQ(info.has_value(), c.matches) << c.path;
            if (info) {
                EXPECT_EQ(info->version, c.version) << c.path;
                EXPECT_EQ(info->msstore, c.msstore) << c.path;
            }
        }
    }

    TEST(VersionlibParsing, CsvTakesPairsAndSkipsHeaderCommentsAndBlankLines)
    {
        // One text mixes CRLF and LF endings, a comment before the header, blanks around fields
        // and a line of blanks only. Three pairs must remain, in file order, with 0x10 read as 16.
        const auto table = parse_csv("# made by hand\r\nID, Offset\r\n\r\n 109296 , 0x1A2B30\r\n5,16\n  \n0x10,0\n");
        ASSERT_EQ(table.error, "");
        const std::vector<REL::database::id_offset> expected{ { 109'296, 0x1A'2B30 }, { 5, 16 }, { 16, 0 } };
        EXPECT_EQ(table.entries, expected);
        EXPECT_TRUE(parse_csv("").entries.empty());
    }

    TEST(VersionlibParsing, CsvNamesTheFirstBadLine)
    {
        const struct
        {
            const char* text;
            const char* error_start;
        } cases[] = {
            { "1,2\n3\n", "2: expected \"id,offset\"" },
            { "1,2\n3,4,5\n", "2: expected" },
            { "1,2\n\n3,x\n", "3: expected" },
            { "1,2\nid,offset\n", "2: expected" },  // a header only as the first line
            { "1,-2\n", "1: expected" },
            { "# c\n7,1\n8,2\n7,3\n", "4: ID 7 is already given on line 2" },
            { "0x7,1\n7,1\n", "2: ID 7 is already given on line 1" },
        };
        for (const auto& c : cases) {
            const auto table = parse_csv(c.text);
            EXPECT_TRUE(table.error.starts_with(c.error_start)) << c.text << " gave: " << table.error;
        }
    }
}
