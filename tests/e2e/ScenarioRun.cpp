/*
 * Runs the sandbox as a child process in a temporary copy of its world and gathers the exit code,
 * output lines, fatal box and log into one result. All of it is read while the copy exists,
 * because the copy is deleted when the run returns. The pattern matchers below are separate from
 * the run: they compare box texts and log entries whose line numbers, times, addresses or folders
 * differ from run to run.
 */
#include "ScenarioRun.h"

#include <fstream>
#include <regex>
#include <sstream>

#include <windows.h>

#include "ChildProcess.h"

namespace e2e
{
    namespace
    {
        // The build records Linux paths; under Wine the Linux root is drive Z:.
        std::filesystem::path from_build_path(const char* a_path)
        {
            std::string path = a_path;
            // "/build/world" becomes "Z:/build/world" and then "Z:\build\world"; a path without
            // the leading slash only has its separators changed.
            if (!path.empty() && path.front() == '/') {
                path = "Z:" + path;
            }
            return std::filesystem::path(path).make_preferred();
        }

        // Drops one carriage return per line, so CR LF and LF text read alike. Empty lines are
        // kept, but a final line end adds none: "a\r\n\r\nb\n" gives "a", "" and "b".
        std::vector<std::string> split_lines(const std::string& a_text)
        {
            std::vector<std::string> lines;
            std::istringstream stream(a_text);
            std::string line;
            while (std::getline(stream, line)) {
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                lines.push_back(line);
            }
            return lines;
        }

        // Returns the first box whose text begins after a caption. A caption with no text after it
        // still counts, with empty text, and a missing end marker makes the text run to the end of
        // the output.
        std::optional<Box> find_box(const std::vector<std::string>& a_output)
        {
            const std::string captionTag = "sandbox: box caption: ";
            std::optional<Box> box;
            for (std::size_t i = 0; i < a_output.size(); ++i) {
                if (a_output[i].rfind(captionTag, 0) == 0) {
                    box = Box{ a_output[i].substr(captionTag.size()), {} };
                } else if (box && a_output[i] == "sandbox: box text begin") {
                    for (std::size_t j = i + 1; j < a_output.size() && a_output[j] != "sandbox: box text end"; ++j) {
                        box->text += (j == i + 1 ? "" : "\n") + a_output[j];
                    }
                    return box;
                }
            }
            return box;
        }

        struct WorldCopy
        {
            std::filesystem::path root;
            explicit WorldCopy(const std::string& a_name)
            {
                // The process ID keeps test processes that run at the same time out of each
                // other's folders.
                root = std::filesystem::temp_directory_path() /
                       ("quillfern-e2e-" + a_name + "-" + std::to_string(::GetCurrentProcessId()));
                // Leftovers under the same name must go first: the copy below does not overwrite
                // and would fail on a file that exists.
                std::filesystem::remove_all(root);
                std::filesystem::copy(from_build_path(QUILLFERN_SANDBOX_WORLD), root,
                    std::filesystem::copy_options::recursive);
            }
            WorldCopy(const WorldCopy&) = delete;
            WorldCopy& operator=(const WorldCopy&) = delete;
            ~WorldCopy()
            {
                // The overload with an error code does not throw for a file that cannot be
                // deleted; an exception leaving a destructor would end the test process.
                std::error_code ec;
                std::filesystem::remove_all(root, ec);
            }
        };
    }

    Seen run_scenario(const Scenario& a_scenario)
    {
        // Lives until the function returns, so the world path in the result names a folder that is
        // already gone by then.
        WorldCopy world(a_scenario.name);
        if (a_scenario.prepare) {
            a_scenario.prepare(world.root);
        }
        const auto documents = world.root / L"Documents";
        auto commandLine = L"\"" + (world.root / L"StarfieldSandbox.exe").wstring() + L"\" --documents \"" +
                           documents.wstring() + L"\"";
        if (!a_scenario.args.empty()) {
            auto args = a_scenario.args;
            const std::wstring hole = L"{world}";
            const auto folder = world.root.wstring();
            // The search resumes behind the inserted folder, so a folder name that itself held the
            // placeholder could not make this loop endless.
            for (auto at = args.find(hole); at != std::wstring::npos; at = args.find(hole, at + folder.size())) {
                args.replace(at, hole.size(), folder);
            }
            commandLine += L" " + args;
        }
        std::string input = a_scenario.script;
        if (a_scenario.input == Input::kScript) {
            const auto script = world.root / L"script.txt";
            // Binary mode keeps the script's line ends as given. The temporary stream closes at
            // the end of this statement, so the file is complete before the child starts.
            std::ofstream(script, std::ios::binary) << a_scenario.script;
            commandLine += L" --script \"" + script.wstring() + L"\"";
            input.clear();
        }

        Seen seen;
        // Taken after the copy and the preparation, so a log written by this run can be told from
        // one planted beforehand.
        seen.started = std::filesystem::file_time_type::clock::now();
        const auto result = testsupport::run_child(commandLine, world.root, input);
        seen.world = world.root;
        seen.exitCode = result.exitCode;
        seen.output = split_lines(result.output);
        seen.box = find_box(seen.output);
        const auto logFile = documents / L"My Games" / L"Starfield" / L"SFSE" / L"Logs" / L"Quillfern.log";
        // Only the copy's own Documents folder is searched: a log that the scenario's options send
        // elsewhere counts as none. An empty file gives an empty list, not a missing one.
        if (std::filesystem::exists(logFile)) {
            seen.log = parse_log(testsupport::read_file(logFile));
            seen.logWritten = std::filesystem::last_write_time(logFile);
        }
        return seen;
    }

    std::vector<std::string> parse_log(const std::string& a_text)
    {
        // "[%T.%e] [%=5t] [%L] %v": time with milliseconds, the thread centred in five columns, the level letter.
        static const std::regex entry(R"(^\[\d\d:\d\d:\d\d\.\d\d\d\] \[ *\d+ *\] \[([TDIWEC])\] (.*)$)");
        std::vector<std::string> entries;
        for (const auto& line : split_lines(a_text)) {
            std::smatch match;
            if (std::regex_match(line, match, entry)) {
                entries.push_back(match[1].str() + " " + match[2].str());
            } else if (!entries.empty() && entries.back().front() != '?') {
                entries.back() += "\n" + line;
            } else {
                entries.push_back("?" + line);
            }
        }
        return entries;
    }

    bool matches_with_line(const std::string& a_pattern, const std::string& a_text)
    {
        // Only the first "(#)" is a placeholder; a pattern without one must equal the text
        // exactly.
        const auto hole = a_pattern.find("(#)");
        if (hole == std::string::npos) {
            return a_pattern == a_text;
        }
        const auto head = a_pattern.substr(0, hole);
        const auto tail = a_pattern.substr(hole + 3);
        // The 3 is the shortest number with its parentheses, as in "(5)". Checking the length
        // first also keeps the subtraction below from wrapping and the head and tail from
        // overlapping.
        if (a_text.size() < head.size() + tail.size() + 3 || a_text.compare(0, head.size(), head) != 0 ||
            a_text.compare(a_text.size() - tail.size(), tail.size(), tail) != 0) {
            return false;
        }
        const auto middle = a_text.substr(head.size(), a_text.size() - head.size() - tail.size());
        return std::regex_match(middle, std::regex(R"(\(\d+\))"));
    }

    // Builds a regular expression from the pattern, escaping the literal stretches and replacing
    // each placeholder: "at {0x} in {#} ms" becomes "at 0x[0-9A-F]+ in \d+(\.\d+)? ms". The whole
    // entry must match it.
    bool matches_log_entry(const std::string& a_pattern, const std::string& a_entry, const std::string& a_world)
    {
        static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
        struct Hole
        {
            std::string_view name;
            std::string regex;
        };
        // The folder is escaped because its backslashes and dots would otherwise act as operators.
        const Hole holes[] = { { "{world}", std::regex_replace(a_world, special, R"(\$&)") },
            { "{#}", R"(\d+(\.\d+)?)" }, { "{0x}", "0x[0-9A-F]+" } };

        std::string regex;
        std::size_t at = 0;
        while (at < a_pattern.size()) {
            const Hole* found = nullptr;
            auto next = std::string::npos;
            for (const auto& hole : holes) {
                const auto where = a_pattern.find(hole.name, at);
                // Picks the placeholder nearest to the current position. One that does not occur
                // gives npos, which is never less than next.
                if (where < next) {
                    next = where;
                    found = &hole;
                }
            }
            // With no placeholder left, next is npos and this takes the rest of the pattern; the
            // loop must then stop before next is used as a position.
            regex += std::regex_replace(a_pattern.substr(at, next - at), special, R"(\$&)");
            if (!found) {
                break;
            }
            regex += found->regex;
            at = next + found->name.size();
        }
        return std::regex_match(a_entry, std::regex(regex));
    }
}
