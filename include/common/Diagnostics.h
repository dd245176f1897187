#pragma once

#include <string_view>

#include "common/SourceLocation.h"

namespace SFSE
{
    // The one exit for conditions the plug-in cannot go on from: a critical log line, a modal box naming
    // the source file and line, then the end of the process with exit code 1. Never returns.
    [[noreturn]] void report_fatal(std::string_view a_message,
        common::source_location a_loc = common::source_location::current()) noexcept;
}
