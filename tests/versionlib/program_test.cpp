/*
 * Starts the built executable as a child process and takes it through pack, info, check and a
 * failing dump inside one temporary folder. The steps depend on their order, since info and check
 * read the library that pack has just written. Each step compares the exit code and the captured
 * output.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <windows.h>

#include "ChildProcess.h"
#include "World.h"

// versionlib.exe started as a Windows program with a UTF-16 command line: arguments and file names beyond the
// ANSI code page reach the files and come back in UTF-8.
namespace
{
    namespace fs = std::filesystem;
    using ::testing::HasSubstr;
    using ::testing::StartsWith;

    TEST(VersionlibProgram, NonAsciiArgumentsOpenTheirFiles)
    {
        const auto exe = testsupport::from_build_path(QUILLFERN_VERSIONLIB_EXE);
        // The process ID keeps test processes that run at the same time out of each other's
        // folder.
        const auto root = fs::temp_directory_path() /
                          (L"versionlib-program-" + std::to_wstring(::GetCurrentProcessId()));
        // The same name is spelled twice, as wide characters for the command line and as UTF-8
        // bytes for the expected output; U+00EF, for example, becomes C3 AF. Both must be changed
        // together.
        const std::wstring folder = L"d\u00efr-\u65e5\u672c";
        const std::string folder_utf8 = "d\xC3\xAFr-\xE6\x97\xA5\xE6\x9C\xAC";
        fs::remove_all(root);
        fs::create_directories(root / folder);
        // The unnamed stream closes at the end of this statement, so the rows are on disk before
        // the child starts.
        std::ofstream(root / folder / L"in.csv", std::ios::binary)
            << "109296,0x10\n198219,0x20\n86123,0x30\n36754,0x40\n86125,0x50\n";
        const auto run = [&](const std::wstring& a_arguments) {
            return testsupport::run_child(L"\"" + exe.wstring() + L"\" " + a_arguments, root);
        };
        // The last folder does not exist yet, and pack has to create and report it.
        const std::wstring library = folder + L"\\sub-\u00fc\\versionlib-1-14-70-0.bin";
        const std::string library_utf8 = folder_utf8 + "\\sub-\xC3\xBC\\versionlib-1-14-70-0.bin";

        auto r = run(L"pack \"" + folder + L"\\in.csv\" \"" + library + L"\" --version 1.14.70.0");
        EXPECT_EQ(r.exitCode, 0u) << r.output;
        EXPECT_THAT(r.output,
            StartsWith("created folder " + folder_utf8 + "\\sub-\xC3\xBC\n" + library_utf8 + ": 5 entries"));

        r = run(L"info \"" + library + L"\"");
        EXPECT_EQ(r.exitCode, 0u) << r.output;
        EXPECT_THAT(r.output, StartsWith("file           " + library_utf8 + "\n"));

        r = run(L"check \"" + library + L"\"");
        EXPECT_EQ(r.exitCode, 0u) << r.output;
        EXPECT_THAT(r.output, HasSubstr("Quillfern can use this file"));

        r = run(L"dump \"" + folder + L"\\none.bin\"");
        EXPECT_EQ(r.exitCode, 2u);
        EXPECT_EQ(r.output, "versionlib: Failed to find address library file: " + folder_utf8 + "\\none.bin\n");

        // With an error code, a failed cleanup does not throw and so cannot fail the test.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
}
