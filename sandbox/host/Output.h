#pragma once

#include <cstdio>
#include <string>

#include <fmt/format.h>

// Everything the sandbox reports goes to standard output, unbuffered, one "sandbox: " line per event, so a
// test reading the output sees every line even when a plug-in ends the process.
namespace sandbox
{
    template <class... Args>
    void out(fmt::format_string<Args...> a_fmt, Args&&... a_args)
    {
        const auto line = "sandbox: " + fmt::format(a_fmt, std::forward<Args>(a_args)...) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }

    std::string to_utf8(const wchar_t* a_text);
}
