// The player's readme held to the plug-in's facts: the IDs an address library must hold for Quillfern, how the log
// names a missing one, and what each line naming a damaged library means. The readme ships alone beside the DLL,
// so it asks the player to run nothing but the game.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "GameFacts.h"
#include "REL/AddressLibraryTexts.h"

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
        auto readme = text.str();
        std::erase(readme, '\r');
        return readme;
    }

    // The readme's explanation of a_line, its indented lines joined by blanks: the paragraph under the quoted line
    // whose pattern matches a_line ("<file>" and "..." stand for any text), or nothing when none does.
    std::string explanation_of(const std::string& a_readme, const std::string& a_line)
    {
        static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
        static const std::regex hole(R"(<[a-z ]+>|\\\.\\\.\\\.)");
        std::istringstream lines(a_readme);
        std::string line;
        std::getline(lines, line);
        while (lines) {
            const auto close = line.find('"', 1);
            if (line.starts_with('"') && close != std::string::npos) {
                auto pattern = std::regex_replace(line.substr(1, close - 1), special, R"(\$&)");
                pattern = std::regex_replace(pattern, hole, ".+");
                std::string paragraph;
                while (std::getline(lines, line) && line.starts_with("    ")) {
                    paragraph += (paragraph.empty() ? "" : " ") + line.substr(4);
                }
                if (std::regex_match(a_line, std::regex(pattern))) {
                    return paragraph;
                }
                continue;
            }
            std::getline(lines, line);
        }
        return {};
    }

    TEST(PlayerReadme, NamesTheIDsThePluginNeedsAndHowTheLogNamesAMissingOne)
    {
        const auto readme = read_readme();
        ASSERT_FALSE(readme.empty()) << QUILLFERN_README_IN;

        const auto heading = readme.find("The five IDs Quillfern needs\n");
        ASSERT_NE(heading, std::string::npos);
        const auto section = readme.substr(heading);

        // The list: one indented line per ID, number then name.
        std::vector<std::pair<std::uint64_t, std::string>> listed;
        static const std::regex row(R"(^    (\d+) +([A-Za-z]+)\b)");
        std::istringstream lines(section);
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

        // The log line it shows for a missing ID names one of them by its own name.
        static const std::regex missing(
            R"(\[E\] ID (\d+) \(([A-Za-z]+)\) is not in the address library: editor IDs are off for this game build\n)");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(section, m, missing)) << section;
        const auto id = std::stoull(m[1]);
        const auto named = std::find_if(GameFacts::kRequiredIDs.begin(), GameFacts::kRequiredIDs.end(),
            [&](const auto& a_routine) { return a_routine.id == id; });
        ASSERT_NE(named, GameFacts::kRequiredIDs.end()) << m[0];
        EXPECT_EQ(named->name, m[2].str()) << m[0];

        // The archive holds the DLL and the readme: no command line of a tool it does not hold.
        EXPECT_EQ(readme.find("\n    versionlib "), std::string::npos) << readme;
    }

    // Every kind of damage the reader finds: the line the plug-in logs before the fatal box is one the readme
    // explains as a damaged file to download again.
    TEST(PlayerReadme, SendsEveryDamagedLibraryLineToADownload)
    {
        using REL::database::damage_t;
        using REL::database::status;
        const auto readme = read_readme();
        ASSERT_FALSE(readme.empty()) << QUILLFERN_README_IN;

        const struct
        {
            damage_t damage;
            const char* words;  // as versionlib prints them too
        } cases[] = {
            { { .in_header = true, .file_size = 35 }, "the file ends inside its header, after 35 bytes" },
            { { .file_size = 700, .count = 505, .entry = 269 },
                "the file ends inside entry index 269 of 505, at byte 700" },
            { { .kind = status::count_exceeds_file, .count = 4'294'967'295, .after_header = 1243 },
                "the header claims 4294967295 entries, but only 1243 bytes follow it" },
            { { .kind = status::unhandled_type, .entry = 252, .type = 0x28, .at = 660 },
                "unhandled type (entry index 252: type byte 0x28 at byte 660)" },
            { { .kind = status::zero_pointer_size, .entry = 0, .type = 0xC1, .at = 41 },
                "entry 0 has a scaled offset, but the pointer size is 0 (type byte 0xC1 at byte 41)" },
        };
        const std::string path = R"(C:\Games\Starfield\Data\SFSE\Plugins\versionlib-1-14-70-0.bin)";
        for (const auto& c : cases) {
            EXPECT_EQ(REL::database::make_damage_text(c.damage), c.words);
            const auto line = REL::database::make_damaged_file_text(path, c.damage);
            EXPECT_EQ(line, "Address library " + path + " is damaged: " + c.words);
            const auto explanation = explanation_of(readme, line);
            EXPECT_NE(explanation.find("damaged: download it again"), std::string::npos)
                << line << "\nis explained as:\n"
                << explanation;
        }
    }
}
