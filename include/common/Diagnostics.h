#pragma once

#include <source_location>
#include <string_view>

namespace SFSE
{
    // The one exit for conditions the plug-in cannot go on from: a critical log line, a modal box naming
    // the source file and line, then the end of the process with exit code 1. Never returns.
    [[noreturn]] void report_fatal(std::string_view a_message,
        std::source_location a_loc = std::source_location::current()) noexcept;
}
