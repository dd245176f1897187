#pragma once

#include <string>
#include <string_view>

#include "common/SourceLocation.h"

namespace SFSE
{
    // The one exit for conditions the plug-in cannot go on from: a critical log line, a modal box naming
    // the source file and line, then the end of the process with exit code 1. Never returns. The first report
    // is the only one: a report raised on another thread meanwhile logs and shows nothing, and waits there for
    // the process to end.
    [[noreturn]] void report_fatal(std::string_view a_message,
        common::source_location a_loc = common::source_location::current()) noexcept;

    // The fatal report of a std::terminate in the plug-in: it names the plug-in's file and the exception in
    // flight, with its message when it has one. A module linked with the framework ends every terminate here.
    [[noreturn]] void report_terminate() noexcept;

    // While it lives, every fatal report raised on its thread logs its line at error level first, just before
    // the report's critical line: what the player needs to act on the report (the file the game wanted, say)
    // that the report's own text does not say. Contexts nest; the outermost line comes first.
    class FatalContext
    {
    public:
        explicit FatalContext(std::string a_line,
            common::source_location a_loc = common::source_location::current()) noexcept;
        FatalContext(const FatalContext&) = delete;
        FatalContext& operator=(const FatalContext&) = delete;
        ~FatalContext();

    private:
        friend void report_fatal(std::string_view, common::source_location) noexcept;

        std::string line_;
        common::source_location loc_;
        FatalContext* outer_;
    };
}
