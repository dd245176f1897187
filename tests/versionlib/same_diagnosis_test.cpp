#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "Cli.h"
#include "World.h"

// The real plug-in in the sandbox and versionlib on the very same damaged file: versionlib's one line must begin
// with the first line of the plug-in's fatal message, and hold the words of the plug-in's error line that names
// the damage.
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

    // What the plug-in's error line says after "is damaged: ", or nothing when its log has no such line.
    std::string damage_in_log(const World& a_world)
    {
        std::ifstream log(a_world.root() / L"docs" / L"My Games" / L"Starfield" / L"SFSE" / L"Logs" / L"Quillfern.log");
        constexpr std::string_view marker = " is damaged: ";
        for (std::string line; std::getline(log, line);) {
            if (line.ends_with('\r')) {
                line.pop_back();
            }
            if (const auto at = line.find(marker);
                at != std::string::npos && line.find("] [E] ") != std::string::npos) {
                return line.substr(at + marker.size());
            }
        }
        return {};
    }

    TEST(VersionlibAgreesWithThePlugin, OnEveryKindOfDamage)
    {
        const struct
        {
            const wchar_t* args;
            bool msstore;
            bool damaged;  // the plug-in names the damage in its log
        } cases[] = {
            { L"--addresslib missing", false, false },
            { L"--addresslib bad-format", false, false },
            { L"--addresslib mismatch", false, false },
            { L"--addresslib truncated-header", false, true },
            { L"--addresslib lying-count", false, true },
            // Past the header, as the other edition as well; no other sandbox runs meanwhile to lend its table.
            { L"--edition msstore --addresslib truncated-entries", true, true },
            { L"--edition msstore --addresslib bad-type", true, true },
            { L"--edition msstore --addresslib zero-pointer-size", true, true },
        };
        for (const auto& c : cases) {
            const World world{ "versionlib-agree" };
            const auto result = world.run(
                std::wstring(c.args) + L" --no-console --documents \"" + (world.root() / L"docs").wstring() + L"\"");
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

            const auto damage = damage_in_log(world);
            EXPECT_EQ(!damage.empty(), c.damaged) << what << ": " << damage;
            EXPECT_THAT(console.err, testing::HasSubstr(damage)) << what;
        }
    }
}
