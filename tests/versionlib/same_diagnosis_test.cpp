#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Cli.h"
#include "World.h"

// The real plug-in in the sandbox and versionlib on the very same damaged file: versionlib's one line must begin
// with the first line of the plug-in's fatal message.
namespace
{
    using testsupport::find_box;
    using testsupport::World;

    std::string library_path(const World& a_world, bool a_msstore)
    {
        const auto path = a_world.plugins() / (a_msstore ? L"versionlib-1-14-70-0-1.bin" : L"versionlib-1-14-70-0.bin");
        const auto u8 = path.u8string();
        return std::string(u8.begin(), u8.end());
    }

    TEST(VersionlibAgreesWithThePlugin, OnEveryKindOfDamage)
    {
        const struct
        {
            const wchar_t* args;
            bool msstore;
        } cases[] = {
            { L"--addresslib missing", false },
            { L"--addresslib bad-format", false },
            { L"--addresslib mismatch", false },
            { L"--addresslib truncated-header", false },
            { L"--addresslib lying-count", false },
            // Past the header, as the other edition as well; no other sandbox runs meanwhile to lend its table.
            { L"--edition msstore --addresslib truncated-entries", true },
            { L"--edition msstore --addresslib bad-type", true },
            { L"--edition msstore --addresslib zero-pointer-size", true },
        };
        for (const auto& c : cases) {
            const World world{ "versionlib-agree" };
            const auto result = world.run(std::wstring(c.args) + L" --no-console");
            const auto what = testing::PrintToString(std::wstring(c.args));
            const auto box = find_box(result.output);
            ASSERT_TRUE(box.shown) << what << "\n" << result.output;

            // "REL/ID.cpp(123): <message>": the message's first line, without a closing full stop.
            const auto message = box.text.substr(box.text.find("): ") + 3);
            auto first_line = message.substr(0, message.find('\n'));
            if (first_line.ends_with('.')) {
                first_line.pop_back();
            }

            const std::vector<std::string> args{ "check", library_path(world, c.msstore) };
            versionlib::Console console;
            EXPECT_EQ(versionlib::run(args, console), versionlib::exit_trouble) << what;
            EXPECT_EQ(console.out, "") << what;
            EXPECT_THAT(console.err, testing::StartsWith("versionlib: " + first_line))
                << what << "\nplug-in: " << message;
            EXPECT_EQ(console.err.find('\n'), console.err.size() - 1) << what << ": " << console.err;
        }
    }
}
