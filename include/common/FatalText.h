#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Texts of the fatal failure box, computed without touching the system.
namespace SFSE::diagnostics
{
    // Lexical normalisation with '/' separators: repeated separators collapse, "." elements go,
    // "name/.." pairs go, a drive or share prefix is kept.
    [[nodiscard]] std::string normalize_source_path(std::string_view a_path);

    // Everything after the first folder named exactly "include" or "src"; the normalised path when none.
    [[nodiscard]] std::string trim_source_path(std::string_view a_path);

    // "{}({}): {}" with the trimmed path, the line and the message.
    [[nodiscard]] std::string make_fatal_box_text(std::string_view a_file, std::uint32_t a_line,
        std::string_view a_message);

    // The file name part of a path: what follows the last '\' or '/'.
    [[nodiscard]] std::wstring file_name_part(std::wstring_view a_path);

    // What brought a plug-in to std::terminate.
    enum class terminate_cause
    {
        exception,        // an exception derived from std::exception, with its message
        other_exception,  // an exception of another type: no message to show
        no_exception,     // std::terminate called with no exception in flight
    };

    // The fatal report's message for a terminate in the plug-in whose file name is a_module ("The plug-in"
    // when it is empty); a_what is the exception's message, used for terminate_cause::exception.
    [[nodiscard]] std::string make_terminate_text(std::string_view a_module, terminate_cause a_cause,
        std::string_view a_what);
}
