/*
 * Builds the text of fatal reports: the line shown in the box, the sentence for a std::terminate
 * and the bare file name of a module. A source path is first normalized to forward slashes with
 * its dots resolved, then cut behind an include or src folder, and the result goes in front of the
 * line number and the message. The functions share no state, and a failed allocation leaves them
 * as an exception.
 */
#include "common/FatalText.h"

#include <vector>

#include "common/detail/Format.h"

namespace SFSE::diagnostics
{
    namespace
    {
        constexpr bool is_separator(char a_ch) noexcept { return a_ch == '/' || a_ch == '\\'; }

        constexpr bool is_drive_letter(char a_ch) noexcept
        {
            return (a_ch >= 'A' && a_ch <= 'Z') || (a_ch >= 'a' && a_ch <= 'z');
        }
    }

    // Works on the text alone and never asks the file system: C:\a\..\src\.\x.cpp becomes
    // C:/src/x.cpp. Empty input, or a path that cancels itself out such as a/.., gives a single
    // dot.
    std::string normalize_source_path(std::string_view a_path)
    {
        std::string root;
        std::size_t pos = 0;
        // The third character must not be a separator: \\\x is taken as no share and collapses to
        // /x.
        if (a_path.size() >= 3 && is_separator(a_path[0]) && is_separator(a_path[1]) && !is_separator(a_path[2])) {
            // Share prefix "\\server": its separators become one kind, the name stays.
            pos = 2;
            while (pos < a_path.size() && !is_separator(a_path[pos])) {
                ++pos;
            }
            root = "//";
            root.append(a_path.substr(2, pos - 2));
        } else if (a_path.size() >= 2 && is_drive_letter(a_path[0]) && a_path[1] == ':') {
            root.assign(a_path.substr(0, 2));
            pos = 2;
        }

        // C:x is relative to the drive's current folder and C:\x is not, so the slash is added
        // only where the input had one.
        const bool rooted = pos < a_path.size() && is_separator(a_path[pos]);
        if (rooted) {
            root.push_back('/');
        }

        std::vector<std::string_view> parts;
        while (pos < a_path.size()) {
            while (pos < a_path.size() && is_separator(a_path[pos])) {
                ++pos;
            }
            const auto start = pos;
            while (pos < a_path.size() && !is_separator(a_path[pos])) {
                ++pos;
            }
            const auto part = a_path.substr(start, pos - start);
            if (part.empty() || part == ".") {
                continue;
            }
            if (part == "..") {
                // A leading .. that was kept cannot be cancelled by the next one: ../../a stays as
                // it is, while a/../b becomes b.
                if (!parts.empty() && parts.back() != "..") {
                    parts.pop_back();
                    continue;
                }
                if (rooted) {
                    continue;  // nothing lies above the root
                }
            }
            parts.push_back(part);
        }

        std::string result = std::move(root);
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i != 0) {
                result.push_back('/');
            }
            result.append(parts[i]);
        }
        return result.empty() ? std::string(".") : result;
    }

    std::string trim_source_path(std::string_view a_path)
    {
        // What the pattern (?:^|[\\/])(?:include|src)[\\/](.*)$ captures, found by hand: <regex> would add its
        // engine and locale machinery to the DLL for this one search. The leftmost folder named exactly include
        // or src at the start or after a separator wins, but only if no line feed or carriage return follows it
        // (the pattern's '.' stops at line ends and its '$' is the end of the text).
        const auto normalized = normalize_source_path(a_path);
        const std::string_view text = normalized;
        // In C:/work/src/common/Log.cpp the match starts at 8, rest is 8 + 3 + 1 = 12, and
        // common/Log.cpp is returned. mysrc/a.cpp has no match and comes back whole.
        for (std::size_t start = 0; start < text.size(); ++start) {
            if (start != 0 && !is_separator(text[start - 1])) {
                continue;
            }
            for (const std::string_view folder : { std::string_view("include"), std::string_view("src") }) {
                const auto rest = start + folder.size() + 1;
                // The length test has to come first: it keeps text[rest - 1] inside the text when
                // the path ends in the folder's name.
                if (rest <= text.size() && text.compare(start, folder.size(), folder) == 0 &&
                    is_separator(text[rest - 1]) && text.find_first_of("\r\n", rest) == std::string_view::npos) {
                    return std::string(text.substr(rest));
                }
            }
        }
        return normalized;
    }

    std::string make_fatal_box_text(std::string_view a_file, std::uint32_t a_line, std::string_view a_message)
    {
        return fmt::format("{}({}): {}", trim_source_path(a_file), a_line, a_message);
    }

    std::wstring file_name_part(std::wstring_view a_path)
    {
        // A path that ends in a separator gives an empty name.
        const auto last = a_path.find_last_of(L"\\/");
        if (last != std::wstring_view::npos) {
            return std::wstring(a_path.substr(last + 1));
        }
        // A drive without a separator, as in C:mod.dll, still has to lose its first two
        // characters.
        if (a_path.size() >= 2 && a_path[1] == L':') {
            return std::wstring(a_path.substr(2));
        }
        return std::wstring(a_path);
    }

    std::string make_terminate_text(std::string_view a_module, terminate_cause a_cause, std::string_view a_what)
    {
        const auto who = a_module.empty() ? std::string_view("The plug-in") : a_module;
        switch (a_cause) {
        case terminate_cause::exception:
            // The message is an argument and not part of the format, so braces in it are printed
            // as they stand.
            return fmt::format("{} stopped on an exception that it did not catch: {}", who, a_what);
        case terminate_cause::other_exception:
            return fmt::format("{} stopped on an exception that it did not catch, of a type that carries no message",
                who);
        case terminate_cause::no_exception:
            break;
        }
        return fmt::format("{} stopped: std::terminate was called with no exception in flight", who);
    }
}
