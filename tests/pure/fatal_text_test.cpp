/*
 * Pins down the text that the fatal-error helpers build, comparing exact strings for source paths,
 * message boxes, module file names and termination messages. Path trimming is tested twice, first
 * against a table of expected results and then against a regular expression run over hand-picked
 * and pseudo-random paths. That second check normalises with the same helper the trimming tests
 * rely on, so normalisation has expectations of its own. The tests share no state and can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "common/FatalText.h"

namespace
{
    using SFSE::diagnostics::file_name_part;
    using SFSE::diagnostics::make_fatal_box_text;
    using SFSE::diagnostics::make_terminate_text;
    using SFSE::diagnostics::normalize_source_path;
    using SFSE::diagnostics::terminate_cause;
    using SFSE::diagnostics::trim_source_path;

    struct TrimCase
    {
        const char* recorded;
        const char* shown;
    };

    // Carries no state, only the parameter type. The table runs under the suite name
    // Paths/TrimSourcePath, which keeps it apart from the plain TEST that reuses the name
    // TrimSourcePath.
    class TrimSourcePath : public testing::TestWithParam<TrimCase>
    {};

    TEST_P(TrimSourcePath, ShowsWhatFollowsTheFirstIncludeOrSrcFolder)
    {
        // The recorded path is streamed because TrimCase has no printer, so a failure would
        // otherwise not show readably which row broke.
        EXPECT_EQ(trim_source_path(GetParam().recorded), GetParam().shown) << GetParam().recorded;
    }

    // clang-format off
    INSTANTIATE_TEST_SUITE_P(Paths, TrimSourcePath,
        testing::Values(
            TrimCase{ R"(C:\work\quillfern\src\REL\ID.cpp)", "REL/ID.cpp" },
            TrimCase{ "/home/dev/quillfern/src/REL/ID.cpp", "REL/ID.cpp" },
            TrimCase{ R"(C:\work\quillfern\include\SFSE\Trampoline.h)", "SFSE/Trampoline.h" },
            TrimCase{ "src/plugin/main.cpp", "plugin/main.cpp" },
            TrimCase{ R"(C:/mixed\seps/src\SFSE/API.cpp)", "SFSE/API.cpp" },
            // the first such folder counts, even when another follows
            TrimCase{ "/a/src/include/b.h", "include/b.h" },
            TrimCase{ "/a/include/x/src/b.cpp", "x/src/b.cpp" },
            // normalisation happens before the search
            TrimCase{ R"(C:\a\.\b\..\src\\REL\.\ID.cpp)", "REL/ID.cpp" },
            TrimCase{ "/a/src/../lib/x.cpp", "/a/lib/x.cpp" },
            // no such folder: the whole normalised path, drive letter included
            TrimCase{ R"(C:\work\quillfern\lib\ID.cpp)", "C:/work/quillfern/lib/ID.cpp" },
            TrimCase{ "/home/dev/main.cpp", "/home/dev/main.cpp" },
            TrimCase{ "main.cpp", "main.cpp" },
            // folder names are matched exactly
            TrimCase{ R"(C:\work\Src\ID.cpp)", "C:/work/Src/ID.cpp" },
            TrimCase{ R"(C:\work\INCLUDE\ID.h)", "C:/work/INCLUDE/ID.h" },
            TrimCase{ "/work/mysrc/ID.cpp", "/work/mysrc/ID.cpp" },
            TrimCase{ "/work/src.old/ID.cpp", "/work/src.old/ID.cpp" },
            // share prefix keeps its name
            TrimCase{ R"(\\server\share\lib\x.cpp)", "//server/share/lib/x.cpp" }));
    // clang-format on

    // The trimming is written out by hand; the pattern it stands for decides every case, line ends included
    // (the pattern's '.' does not cross a line feed or carriage return).
    TEST(TrimSourcePath, AgreesWithThePatternOnEveryPath)
    {
        const std::regex pattern{ R"((?:^|[\\\/])(?:include|src)[\\\/](.*)$)", std::regex::ECMAScript };
        const auto by_pattern = [&](const std::string& a_path) {
            // Needs a named variable: match holds iterators into this string, and they must still
            // be valid when the capture is read.
            const auto normalized = normalize_source_path(a_path);
            std::smatch match;
            return std::regex_search(normalized, match, pattern) ? match[1].str() : normalized;
        };

        // Edge cases at the borders of the pattern: "/src" lacks the separator after the name, and
        // in "C:src/x" the name follows a colon, which is neither a separator nor the start.
        std::vector<std::string> paths{ "src/\nx", "/a/src/b\nc/src/d", "/a/src/b/include/c\r", "src/", "/src",
            "include/", "C:src/x", "C:/src/x", "//src/x/src/y", "\\\\src\\a", "a/src/../src/b", "/src\n/src/b",
            "srcsrc/src/x", "x/includ/include/y" };
        // The fixed seed repeats the same paths on each run with a given standard library, so a
        // failure can be reproduced.
        std::mt19937 random(20261224);
        constexpr char kAlphabet[] = "/\\srcinclude.:C\n\rx";
        // Both bounds are inclusive. The array has 18 letters plus the terminating null, so sizeof
        // is 19 and the last usable index is 17; subtracting only 1 would let the null into the
        // paths.
        std::uniform_int_distribution<std::size_t> letter(0, sizeof(kAlphabet) - 2), length(0, 24);
        for (int i = 0; i < 20000; ++i) {
            std::string path(length(random), ' ');
            for (auto& c : path) {
                c = kAlphabet[letter(random)];
            }
            // Random letters only rarely spell a whole folder name, so half of the paths get one spliced in.
            if (i % 2 == 0) {
                // Multiples of 4 get the src folder and the other even numbers get include. A
                // 7-letter path is split after its third letter, and an empty one becomes just the
                // spliced folder.
                path.insert(path.size() / 2, i % 4 == 0 ? "/src/" : "\\include\\");
            }
            paths.push_back(std::move(path));
        }
        for (const auto& path : paths) {
            // ASSERT stops at the first mismatch instead of reporting thousands, and PrintToString
            // makes line feeds and carriage returns visible as escapes.
            ASSERT_EQ(trim_source_path(path), by_pattern(path)) << testing::PrintToString(path);
        }
    }

    TEST(NormalizeSourcePath, CollapsesSeparatorsDotsAndParents)
    {
        EXPECT_EQ(normalize_source_path(R"(C:\\a\\\b)"), "C:/a/b");
        EXPECT_EQ(normalize_source_path("a/./b/./c"), "a/b/c");
        EXPECT_EQ(normalize_source_path("a/b/../../c"), "c");
        // The first inner parent step cancels "a"; the other two have nothing left to cancel in a
        // relative path, so they stay.
        EXPECT_EQ(normalize_source_path("../a/../../b"), "../../b");
        // Nothing lies above the root, so the parent step is dropped.
        EXPECT_EQ(normalize_source_path("/../a"), "/a");
        EXPECT_EQ(normalize_source_path(""), ".");
    }

    TEST(FatalBoxText, PathLineAndMessageAsWritten)
    {
        EXPECT_EQ(make_fatal_box_text(R"(C:\q\src\SFSE\API.cpp)", 42, "interface is null"),
            "SFSE/API.cpp(42): interface is null");
        // the message is not a format string: braces and line feeds stay as they are
        EXPECT_EQ(make_fatal_box_text("/q/src/a.cpp", 7, "Failed {}\nsecond {0} line"),
            "a.cpp(7): Failed {}\nsecond {0} line");
        // The largest 32-bit unsigned line number must not come out as -1, and an empty message
        // still leaves the colon and space.
        EXPECT_EQ(make_fatal_box_text("/q/lib/a.cpp", 4294967295u, ""), "/q/lib/a.cpp(4294967295): ");
    }

    TEST(FileNamePart, AfterTheLastSeparatorOrDrive)
    {
        EXPECT_EQ(file_name_part(LR"(C:\Games\Starfield\Data\SFSE\Plugins\Quillfern.dll)"), L"Quillfern.dll");
        EXPECT_EQ(file_name_part(L"Z:/x/y/Other Name.dll"), L"Other Name.dll");
        EXPECT_EQ(file_name_part(L"C:Quillfern.dll"), L"Quillfern.dll");
        EXPECT_EQ(file_name_part(L"Quillfern.dll"), L"Quillfern.dll");
        // A path ending in a separator has no file name, so the result is empty rather than "dir".
        EXPECT_EQ(file_name_part(LR"(C:\dir\)"), L"");
    }

    TEST(TerminateText, NamesThePluginAndWhatItKnowsOfTheException)
    {
        struct Case
        {
            const char* module;
            terminate_cause cause;
            // Appears in the text only for terminate_cause::exception; the rows for the other
            // causes pass "ignored" to prove it is left out.
            const char* what;
            const char* text;
        };
        const Case cases[] = {
            { "Quillfern.dll", terminate_cause::exception, "vector::_M_range_check: __n",
                "Quillfern.dll stopped on an exception that it did not catch: vector::_M_range_check: __n" },
            // the message is shown as it is, braces included
            { "My Plugin.dll", terminate_cause::exception, "bad {} value",
                "My Plugin.dll stopped on an exception that it did not catch: bad {} value" },
            { "Quillfern.dll", terminate_cause::other_exception, "ignored",
                "Quillfern.dll stopped on an exception that it did not catch, of a type that carries no message" },
            { "Quillfern.dll", terminate_cause::no_exception, "ignored",
                "Quillfern.dll stopped: std::terminate was called with no exception in flight" },
            { "", terminate_cause::exception, "x", "The plug-in stopped on an exception that it did not catch: x" },
        };
        for (const auto& c : cases) {
            EXPECT_EQ(make_terminate_text(c.module, c.cause, c.what), c.text) << c.text;
        }
    }
}
