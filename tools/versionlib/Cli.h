#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace versionlib
{
    // What a command prints: out goes to standard output, err to standard error.
    //
    // Without write_out everything stays in out. With it, commands hand out over in pieces as they go (flush), so
    // that a long listing never sits in memory whole and a reader that stops early stops the command too.
    struct Console
    {
        std::string out;
        std::string err;

        // Writes a piece of output; gives the reason when it could not.
        std::function<std::optional<std::string>(std::string_view)> write_out;
        // Set once writing has failed; nothing more is written after that.
        std::optional<std::string> write_failure;

        static constexpr std::size_t flush_size = 64 * 1024;

        // Hands out to write_out once it holds a_at_least bytes. False once writing has failed.
        bool flush(std::size_t a_at_least = flush_size)
        {
            if (write_failure) {
                return false;
            }
            if (!write_out || out.size() < a_at_least || out.empty()) {
                return true;
            }
            write_failure = write_out(out);
            out.clear();
            return !write_failure;
        }
    };

    // Exit statuses: 0 the answer is yes, 1 the answer is no (an ID missing, files that differ), 2 the question
    // could not be answered (bad usage, a missing or damaged file, output that cannot be written).
    inline constexpr int exit_yes = 0;
    inline constexpr int exit_no = 1;
    inline constexpr int exit_trouble = 2;

    // Runs the command line a_args (without the program name).
    [[nodiscard]] int run(std::span<const std::string> a_args, Console& a_console);
}
