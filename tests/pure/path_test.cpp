/*
 * Checks join_path against a table of folders, names and joined results. On Windows the same rows
 * also go through std::filesystem, which confirms the table itself.
 */
#include <gtest/gtest.h>

#include <string>

#if defined(_WIN32)
#    include <filesystem>
#endif

#include "common/Path.h"

namespace
{
    // Folders as GetCurrentDirectoryW and SHGetKnownFolderPath give them, with the relative names the framework
    // puts under them.
    TEST(JoinPath, OneBackslashBetweenFolderAndNameAsStdFilesystemJoinsThem)
    {
        // A folder that already ends in either kind of slash gets no second one, so "Z:/" and "x"
        // give "Z:/x". Otherwise a backslash is added, even when the folder itself is written with
        // forward slashes.
        const struct
        {
            const wchar_t* folder;
            const wchar_t* name;
            const wchar_t* joined;
        } cases[] = {
            { LR"(C:\Games\Starfield)", LR"(Data\SFSE\Plugins\versionlib-1-14-70-0.bin)",
                LR"(C:\Games\Starfield\Data\SFSE\Plugins\versionlib-1-14-70-0.bin)" },
            { LR"(C:\)", L"Data", LR"(C:\Data)" },
            { LR"(C:\Users\Ünïcödé\Documents\)", L"My Games", LR"(C:\Users\Ünïcödé\Documents\My Games)" },
            { L"Z:/tmp/world", L"Quillfern.log", L"Z:/tmp/world\\Quillfern.log" },
            { L"Z:/", L"x", L"Z:/x" },
            { LR"(\\server\share)", L"x", LR"(\\server\share\x)" },
            { LR"(\\server\share\)", L"x", LR"(\\server\share\x)" },
            { LR"(\\?\C:\very\long)", L"x", LR"(\\?\C:\very\long\x)" },
        };
        for (const auto& c : cases) {
            EXPECT_EQ(common::join_path(c.folder, c.name), c.joined) << testing::PrintToString(std::wstring(c.folder));
#if defined(_WIN32)
            // Only a Windows build of std::filesystem treats the backslash as a separator, so the
            // comparison means nothing elsewhere.
            EXPECT_EQ((std::filesystem::path(c.folder) / c.name).wstring(), c.joined)
                << testing::PrintToString(std::wstring(c.folder));
#endif
        }
    }
}
