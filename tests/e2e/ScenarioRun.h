#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// One run of the sandbox in a private copy of the sandbox world, and what a player would see of it.
namespace e2e
{
    enum class Input
    {
        kStdin,   // the script arrives on standard input, as from a pipe
        kScript,  // the script is a file named with --script
    };

    struct Box
    {
        std::string caption;
        std::string text;  // "(#)" stands for the source line, which moves as the code is edited
    };

    struct Scenario
    {
        std::string name{};
        std::wstring args{};   // sandbox options choosing the scenario ("{world}": its folder)
        std::string script{};  // console input
        unsigned long exitCode{ 0 };
        std::vector<std::string> console{};  // lines holding these texts appear in this order ("{world}": its folder)
        std::vector<std::string> never{};    // no output line holds any of these
        std::optional<std::vector<std::string>> log{};  // every log entry as "L message"; nothing: no log file at all
        std::optional<Box> box{};                       // the fatal box; nothing: no box is shown
        Input input{ Input::kStdin };
        std::function<void(const std::filesystem::path& a_world)> prepare{};  // changes the world before the run
    };

    // Test names show the scenario's name rather than its bytes.
    inline void PrintTo(const Scenario& a_scenario, std::ostream* a_out) { *a_out << a_scenario.name; }

    struct Seen
    {
        std::filesystem::path world;
        std::filesystem::file_time_type started{};                  // just before the sandbox started
        std::optional<std::filesystem::file_time_type> logWritten;  // the log file's last write
        unsigned long exitCode{ 0 };
        std::vector<std::string> output;              // lines, without line ends
        std::optional<std::vector<std::string>> log;  // entries as "L message"; nothing when there is no file
        std::optional<Box> box;
    };

    // Copies the sandbox world, runs the scenario in it and collects what it left. The copy is removed afterwards.
    Seen run_scenario(const Scenario& a_scenario);

    // The log file's entries as "L message"; continuation lines of a message join it with "\n". A line that is
    // not in the log's format comes back whole, prefixed with "?", so a test shows it.
    std::vector<std::string> parse_log(const std::string& a_text);

    // Whether a_text matches a_pattern, where "(#)" in the pattern stands for a parenthesised decimal number.
    bool matches_with_line(const std::string& a_pattern, const std::string& a_text);

    // Whether a log entry matches a_pattern, where "{world}" stands for a_world, "{#}" for a decimal number
    // (with or without a fraction) and "{0x}" for an address in upper-case hexadecimal with its 0x.
    bool matches_log_entry(const std::string& a_pattern, const std::string& a_entry, const std::string& a_world);
}
