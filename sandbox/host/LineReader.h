#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

// Reads the console's input one line at a time from a terminal, a pipe or a file. A line longer than the
// console takes is not kept in memory: the reader skips to its end and reports only its length.
// From the moment a reader exists, Ctrl+C (and Ctrl+Break) no longer end the process: the read that is
// waiting, or the next one, reports the interruption instead.
namespace sandbox
{
    class LineReader
    {
    public:
        static constexpr std::size_t kMaxLine = 4096;  // bytes of UTF-8, without the line end

        enum class Status
        {
            kLine,         // text holds the line, without its CR LF or LF
            kTooLong,      // length holds the line's size in bytes (a lower bound from a terminal)
            kEnd,          // no more input: the end of a pipe or file, Ctrl+D or Ctrl+Z on an empty terminal line
            kInterrupted,  // Ctrl+C
        };

        struct Result
        {
            Status status{ Status::kEnd };
            std::string text;
            std::size_t length{ 0 };
        };

        explicit LineReader(HANDLE a_input);

        [[nodiscard]] bool terminal() const { return terminal_; }
        // The next line; a terminal shows a_prompt before it, and again when Ctrl+L or Ctrl+R draw the line anew.
        Result next(std::string_view a_prompt = {});

    private:
        bool fill();
        Result next_from_pipe();
        Result next_from_terminal(std::string_view a_prompt);

        HANDLE input_;
        bool terminal_{ false };
        bool ended_{ false };
        std::vector<char> buffer_;
        std::size_t begin_{ 0 };
        std::size_t end_{ 0 };
    };
}
