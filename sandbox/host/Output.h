#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

// Everything the sandbox reports goes to standard output, unbuffered, one "sandbox: " line per event, so a
// test reading the output sees every line even when a plug-in ends the process.
namespace sandbox
{
    // Writes UTF-8 text as it is: to a console as UTF-16, so that every character shows whatever the console's
    // code page; to a pipe or a file as the bytes themselves.
    void write_out(std::string_view a_text);
    void write_err(std::string_view a_text);

    // Whether standard output is a console (a terminal under Wine) rather than a pipe or a file.
    [[nodiscard]] bool output_is_console();

    template <class... Args>
    void out(fmt::format_string<Args...> a_fmt, Args&&... a_args)
    {
        write_out("sandbox: " + fmt::format(a_fmt, std::forward<Args>(a_args)...) + "\n");
    }

    std::string to_utf8(const wchar_t* a_text);

    // "error N: the system's words for it".
    std::string describe_error(unsigned long a_code);
    std::wstring to_wide(std::string_view a_text);
}
