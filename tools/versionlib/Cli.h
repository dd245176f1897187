#pragma once

#include <span>
#include <string>

namespace versionlib
{
    // What a command prints: out goes to standard output, err to standard error.
    struct Console
    {
        std::string out;
        std::string err;
    };

    // Exit statuses: 0 the answer is yes, 1 the answer is no (an ID missing, files that differ), 2 the question
    // could not be answered (bad usage, a missing or damaged file).
    inline constexpr int exit_yes = 0;
    inline constexpr int exit_no = 1;
    inline constexpr int exit_trouble = 2;

    // Runs the command line a_args (without the program name).
    [[nodiscard]] int run(std::span<const std::string> a_args, Console& a_console);
}
