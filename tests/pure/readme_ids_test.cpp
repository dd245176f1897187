// The player's readme lists the IDs an address library must hold for Quillfern, so that a player can check a
// file with versionlib: the list and the command line must be the plug-in's own.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "GameFacts.h"

namespace
{
    std::string read_readme()
    {
        std::string path = QUILLFERN_README_IN;
#ifdef _WIN32
        // The build records a Linux path; under Wine the Linux root is drive Z:.
        if (!path.empty() && path.front() == '/') {
            path = "Z:" + path;
        }
#endif
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    TEST(PlayerReadme, NamesTheIDsThePluginNeedsAndTheCommandThatChecksThem)
    {
        const auto readme = read_readme();
        ASSERT_FALSE(readme.empty()) << QUILLFERN_README_IN;

        const auto heading = readme.find("The five IDs Quillfern needs\n");
        ASSERT_NE(heading, std::string::npos);
        const auto section = readme.substr(heading);

        // The list: one indented line per ID, number then name, up to the versionlib commands.
        std::vector<std::pair<std::uint64_t, std::string>> listed;
        static const std::regex row(R"(^    (\d+) +([A-Za-z]+)\b)");
        std::istringstream lines(section.substr(0, section.find("versionlib check")));
        for (std::string line; std::getline(lines, line);) {
            std::smatch m;
            if (std::regex_search(line, m, row)) {
                listed.emplace_back(std::stoull(m[1]), m[2]);
            }
        }
        ASSERT_EQ(listed.size(), GameFacts::kRequiredIDs.size()) << section;
        for (std::size_t i = 0; i < listed.size(); ++i) {
            EXPECT_EQ(listed[i].first, GameFacts::kRequiredIDs[i].id) << "row " << i;
            EXPECT_EQ(listed[i].second, GameFacts::kRequiredIDs[i].name) << "row " << i;
        }

        // The find command asks for exactly those IDs, in that order.
        static const std::regex find(R"(versionlib find \S+((?: \d+)+)\r?\n)");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(section, m, find)) << section;
        std::istringstream numbers(m[1].str());
        std::vector<std::uint64_t> asked;
        for (std::uint64_t id = 0; numbers >> id;) {
            asked.push_back(id);
        }
        ASSERT_EQ(asked.size(), GameFacts::kRequiredIDs.size()) << m[0];
        for (std::size_t i = 0; i < asked.size(); ++i) {
            EXPECT_EQ(asked[i], GameFacts::kRequiredIDs[i].id) << "ID " << i << " of " << m[0];
        }
    }
}
