#include <gtest/gtest.h>

#include <regex>

#include "World.h"

namespace
{
    using testsupport::find_box;
    using testsupport::World;

    TEST(FatalReport, NullLoadInterfaceEndsTheGameWithABox)
    {
        const World world{ "fatal-null" };
        const auto result = world.run(L"--null-interface");

        EXPECT_EQ(result.exitCode, 1u) << result.output;
        const auto box = find_box(result.output);
        ASSERT_TRUE(box.shown) << result.output;
        EXPECT_EQ(box.caption, "Quillfern.dll");
        // trimmed source path, the line in parentheses, a colon, a blank and the message
        EXPECT_TRUE(std::regex_match(box.text, std::regex(R"(SFSE/API\.cpp\(\d+\): interface is null)"))) << box.text;
        // the critical line reaches the log before the box: here spdlog's built-in logger, as the set-up has not run
        EXPECT_NE(result.output.find("[critical] [API.cpp:"), std::string::npos) << result.output;
        EXPECT_LT(result.output.find("interface is null"), result.output.find("sandbox: box caption:"));
        // nothing after the box: the process ended there
        EXPECT_EQ(result.output.find("sandbox: done"), std::string::npos);
    }

    TEST(FatalReport, CaptionIsThePluginsFileNameOnDisk)
    {
        const World world{ "fatal-renamed", { L"Renamed Copy.dll" } };
        const auto result = world.run(L"--null-interface");

        EXPECT_EQ(result.exitCode, 1u) << result.output;
        EXPECT_EQ(find_box(result.output).caption, "Renamed Copy.dll");
    }
}
