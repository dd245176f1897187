#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include <windows.h>

#include "Handle.h"
#include "REL/TableIdentity.h"
#include "World.h"
#include "addresslib/Writer.h"

// The plug-in in the sandbox, which writes its own address library before loading it: each kind of file a
// player can have, on both editions. A run that found another sandbox's shared table would read no further than
// the header, so these runs take turns with the build's other sandbox runs (RESOURCE_LOCK sandbox-shared-table).
namespace
{
    using testing::HasSubstr;
    using testsupport::find_box;
    using testsupport::World;

    std::string unreadable(const std::string& a_path, const std::string& a_platform)
    {
        // clang-format off
        return "Failed to locate an appropriate address library with the path: " + a_path +
               "\nThis means you are either missing the address library for this specific version of the game or "
               "running on unsupported platform.\nPlease continue to the mod page for address library to download "
               "an appropriate version or platform. \nIf one is not available, then it is likely that address "
               "library has not yet added support for this version of the game or this platform.\nCurrent version: "
               "1.14.70.0\nCurrent platform: " + a_platform;
        // clang-format on
    }

    std::string library_path(const World& a_world, bool a_msstore)
    {
        const auto path = a_world.plugins() / (a_msstore ? L"versionlib-1-14-70-0-1.bin" : L"versionlib-1-14-70-0.bin");
        const auto u8 = path.u8string();
        return std::string(u8.begin(), u8.end());
    }

    TEST(SandboxLibrary, ValidFilesLoadOnBothEditions)
    {
        for (const auto* args : { L"--edition steam --addresslib valid", L"--edition msstore --addresslib descending",
                 L"--addresslib long-name" }) {
            const World world{ "lib-valid" };
            const auto result = world.run(std::wstring(args) + L" --no-console");
            EXPECT_EQ(result.exitCode, 0u) << result.output;
            EXPECT_THAT(result.output, HasSubstr("SFSEPlugin_Load returned true")) << result.output;
            EXPECT_FALSE(find_box(result.output).shown) << result.output;
        }
    }

    TEST(SandboxLibrary, EachDamageEndsTheGameWithItsBox)
    {
        struct Case
        {
            const wchar_t* args;
            bool msstore;
            std::function<std::string(const std::string& a_path)> message;
        };
        const Case cases[] = {
            { L"--addresslib missing", false,
                [](const std::string& a_path) { return "Failed to find address library file: \n" + a_path; } },
            { L"--edition msstore --addresslib missing", true,
                [](const std::string& a_path) { return "Failed to find address library file: \n" + a_path; } },
            { L"--addresslib bad-format", false,
                [](auto&) {
                    return std::string("Unsupported address library format: 1\nCompiled IDDatabase version: 2\nThis "
                                       "means this script extender plugin is incompatible with the address library "
                                       "available for this version of the game, and thus does not support it.");
                } },
            { L"--addresslib mismatch", false,
                [](auto&) { return std::string("Address library version mismatch.\nRead-in: 1.14.71.0"); } },
            { L"--addresslib truncated-header", false,
                [](const std::string& a_path) { return unreadable(a_path, "Steam"); } },
            { L"--addresslib lying-count", false,
                [](const std::string& a_path) { return unreadable(a_path, "Steam"); } },
            { L"--edition msstore --addresslib truncated-entries", true,
                [](const std::string& a_path) { return unreadable(a_path, "Microsoft Store"); } },
            { L"--edition msstore --addresslib bad-type", true, [](auto&) { return std::string("unhandled type"); } },
            { L"--edition msstore --addresslib zero-pointer-size", true,
                [](const std::string& a_path) {
                    return "Damaged address library: entry 0 has a scaled offset, but the pointer size is 0.\nPath: " +
                           a_path;
                } },
        };
        for (const auto& c : cases) {
            const World world{ "lib-damaged" };
            const auto result = world.run(std::wstring(c.args) + L" --no-console");
            const auto what = testing::PrintToString(std::wstring(c.args));
            EXPECT_EQ(result.exitCode, 1u) << what << "\n" << result.output;
            const auto box = find_box(result.output);
            ASSERT_TRUE(box.shown) << what << "\n" << result.output;
            EXPECT_EQ(box.caption, "Quillfern.dll");
            const auto expected = c.message(library_path(world, c.msstore));
            // clang-format off
            EXPECT_TRUE(std::regex_match(box.text, std::regex(R"(REL/ID\.cpp\(\d+\): [\s\S]*)")))
                << what << "\n" << box.text;
            // clang-format on
            EXPECT_THAT(box.text, testing::EndsWith("): " + expected)) << what;
            EXPECT_THAT(result.output, testing::Not(HasSubstr("SFSEPlugin_Load returned"))) << what;
        }
    }

    // The second copy of the plug-in attaches to the first one's table and decodes nothing: the file it finds
    // has a valid header and a damaged entry, and still it loads. The damage lies past the start it reads and
    // digests to know the file for the table's, in a file too large to be read whole.
    TEST(SandboxLibrary, TwoPluginsShareOneTable)
    {
        const World world{ "lib-shared", { L"Quillfern.dll", L"Quillfern Second Copy.dll" } };
        const auto result = world.run(
            L"--edition msstore --addresslib-entries 40000 --addresslib-after-first bad-type --no-console");
        EXPECT_EQ(result.exitCode, 0u) << result.output;
        EXPECT_THAT(result.output, HasSubstr("plugin Quillfern.dll: SFSEPlugin_Load returned true"));
        EXPECT_THAT(result.output, HasSubstr("address library versionlib-1-14-70-0-1.bin: bad-type"));
        EXPECT_THAT(result.output, HasSubstr("plugin Quillfern Second Copy.dll: SFSEPlugin_Load returned true"));
        EXPECT_FALSE(find_box(result.output).shown) << result.output;
    }

    // Another game process of the same build, still running on another library file, keeps its table under the
    // shared name: the plug-in leaves it byte for byte as it was and still takes editor IDs, from a table of its
    // own.
    TEST(SandboxLibrary, AnotherFilesTableIsLeftAndEditorIdsStillWork)
    {
        constexpr std::size_t kEntries = 200'000;
        const auto entries = addresslib::make_sample_table(kEntries, 41);
        const auto file = addresslib::make_file({ REL::Version{ 1, 14, 70, 0 } }, entries);
        const auto identity = REL::database::make_table_identity(file, file.size(), kEntries);
        // As this framework makes it: the entries, then the record on the next page boundary.
        constexpr std::size_t record_at = (kEntries * 16 + 4095) / 4096 * 4096;
        const testsupport::Handle table{ ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
            record_at + 4096, L"Quillfern-Offsets-v2-1-14-70-0-0") };
        ASSERT_TRUE(table.value);
        auto* view = static_cast<std::uint8_t*>(::MapViewOfFile(table.value, FILE_MAP_WRITE, 0, 0, 0));
        ASSERT_TRUE(view);
        std::memcpy(view, entries.data(), kEntries * 16);
        // "QFDONE", the layout 1, then the count, the file's size and digest
        const std::uint64_t record[4] = { 0x0001'454E'4F44'4651, identity.count, identity.file_size, identity.digest };
        std::memcpy(view + record_at, record, sizeof(record));
        const std::vector<std::uint8_t> before(view, view + record_at + 4096);

        const World world{ "lib-foreign" };
        const auto result = world.run(L"", "send 0\nMyQuestMarker\n");
        EXPECT_EQ(result.exitCode, 0u) << result.output;
        EXPECT_THAT(result.output, HasSubstr("\"MyQuestMarker\" names 0x0001A2B3 MyQuestMarker (kind 1)"));
        EXPECT_FALSE(find_box(result.output).shown) << result.output;
        EXPECT_TRUE(std::equal(before.begin(), before.end(), view)) << "the other process's table was written";
        ::UnmapViewOfFile(view);
    }
}
