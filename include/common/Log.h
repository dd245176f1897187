#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/SourceLocation.h"
#include "common/detail/Format.h"  // before spdlog, which formats through it

#include <spdlog/spdlog.h>

// The log of the framework and of a plug-in on it: spdlog's default logger with the caller's source location. A
// plug-in writes these as SFSE::log::info and the rest (SFSE/Logger.h, below); the framework's own layers under
// SFSE write common::log.
namespace common::log
{
    [[nodiscard]] inline spdlog::source_loc to_source_loc(const common::source_location& a_loc) noexcept
    {
        return spdlog::source_loc{ a_loc.file_name(), static_cast<int>(a_loc.line()), a_loc.function_name() };
    }

    namespace detail
    {
        // A line's format and its arguments, formatted only once spdlog has decided to write the line, inside
        // its error handling, as when spdlog is handed the arguments themselves. Every log call ends in log_line,
        // so spdlog's logging template is compiled once for a whole plug-in instead of once for each list of
        // argument types (about 1 KB each).
        struct formatted_args
        {
            fmt::string_view format;
            fmt::format_args args;
        };

        void log_line(const spdlog::source_loc& a_loc, spdlog::level::level_enum a_level, const formatted_args& a_line);
    }

    // info("{} v{}", name, version) logs through spdlog's current default logger and attaches the caller's
    // source location to the record.
#define QUILLFERN_LOG_LEVEL(a_func, a_level)                                                                           \
    template <class... Args>                                                                                           \
    struct a_func                                                                                                      \
    {                                                                                                                  \
        a_func(spdlog::format_string_t<Args...> a_fmt, Args&&... a_args,                                               \
            common::source_location a_loc = common::source_location::current())                                        \
        {                                                                                                              \
            const auto args = fmt::make_format_args(std::forward<Args>(a_args)...);                                    \
            detail::log_line(to_source_loc(a_loc), spdlog::level::a_level, detail::formatted_args{ a_fmt, args });     \
        }                                                                                                              \
    };                                                                                                                 \
    template <class... Args>                                                                                           \
    a_func(spdlog::format_string_t<Args...>, Args&&...) -> a_func<Args...>;

    QUILLFERN_LOG_LEVEL(trace, trace)
    QUILLFERN_LOG_LEVEL(debug, debug)
    QUILLFERN_LOG_LEVEL(info, info)
    QUILLFERN_LOG_LEVEL(warn, warn)
    QUILLFERN_LOG_LEVEL(error, err)
    QUILLFERN_LOG_LEVEL(critical, critical)

#undef QUILLFERN_LOG_LEVEL

    // "<Documents>\My Games\Starfield\SFSE\Logs", or nothing (after an error line) when the documents folder
    // cannot be found. The folder is not created.
    [[nodiscard]] std::optional<std::wstring> log_folder();

    // The same folder as a path, as 2.0 gave it: *log_directory() / "x.log". Inline, so that only a plug-in that
    // calls it links std::filesystem (which brings all of libstdc++'s locale with it); log_folder() does not.
    [[nodiscard]] inline std::optional<std::filesystem::path> log_directory()
    {
        auto folder = log_folder();
        if (!folder) {
            return std::nullopt;
        }
        return std::filesystem::path(std::move(*folder));
    }

    // Makes "<a_name>.log" in log_folder() spdlog's default logger. Never throws and never stops the game:
    // without a documents folder the logger in place stays; when the file cannot be made, lines go to an
    // attached debugger only. a_name is in the code page the file APIs use.
    void setup(std::string_view a_name) noexcept;
}

// The names a plug-in uses, SFSE/Logger.h's, where 2.0 declared them: in this header.
namespace SFSE::log
{
    using common::log::critical;
    using common::log::debug;
    using common::log::error;
    using common::log::info;
    using common::log::log_directory;
    using common::log::log_folder;
    using common::log::setup;
    using common::log::to_source_loc;
    using common::log::trace;
    using common::log::warn;
}
