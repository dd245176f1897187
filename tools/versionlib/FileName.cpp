/*
 * Recovers the game version and store edition from a library's file name alone, without opening
 * the file. parse_file_name drops the folders, matches prefix and suffix in either case, and reads
 * the numbers between them; any departure from the pattern gives an empty result.
 */
#include "FileName.h"

#include <array>
#include <charconv>
#include <cstdint>

#include "REL/AddressLibraryNames.h"

namespace versionlib
{
    namespace
    {
        // Only a_text is lowered, so a_prefix must already be in lower case. Only ASCII letters
        // are folded, whatever the locale.
        bool starts_with_nocase(std::string_view a_text, std::string_view a_prefix) noexcept
        {
            if (a_text.size() < a_prefix.size()) {
                return false;
            }
            for (std::size_t i = 0; i < a_prefix.size(); ++i) {
                const char c = a_text[i];
                const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
                if (lower != a_prefix[i]) {
                    return false;
                }
            }
            return true;
        }

        bool ends_with_nocase(std::string_view a_text, std::string_view a_suffix) noexcept
        {
            // The size test comes first because the unsigned subtraction would wrap for a shorter
            // text.
            return a_text.size() >= a_suffix.size() &&
                   starts_with_nocase(a_text.substr(a_text.size() - a_suffix.size()), a_suffix);
        }
    }

    std::optional<FileNameInfo> parse_file_name(std::string_view a_path) noexcept
    {
        const auto slash = a_path.find_last_of("/\\");
        auto name = slash == std::string_view::npos ? a_path : a_path.substr(slash + 1);

        constexpr auto prefix = REL::database::addresslib_file_prefix;
        constexpr auto suffix = REL::database::addresslib_file_suffix;
        // The length test keeps prefix and suffix from sharing characters, which would make the
        // subtraction below wrap.
        if (!starts_with_nocase(name, prefix) || !ends_with_nocase(name, suffix) ||
            name.size() < prefix.size() + suffix.size()) {
            return std::nullopt;
        }
        name = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());

        // Four version parts, then at most one platform number, all separated by '-'.
        std::array<std::uint16_t, 5> numbers{};
        std::size_t count = 0;
        while (true) {
            // Stops a sixth part before it is written past the end of numbers.
            if (count == numbers.size()) {
                return std::nullopt;
            }
            const auto dash = name.find('-');
            const auto part = name.substr(0, dash);
            const auto* const end = part.data() + part.size();
            // from_chars reports values above 65535 as out of range and takes no sign or space. It
            // stops quietly at other characters, so "70a" is caught by stop != end.
            const auto [stop, error] = std::from_chars(part.data(), end, numbers[count], 10);
            if (part.empty() || error != std::errc{} || stop != end) {
                return std::nullopt;
            }
            ++count;
            if (dash == std::string_view::npos) {
                break;
            }
            name.remove_prefix(dash + 1);
        }
        if (count < 4 || (count == 5 && numbers[4] != 1)) {
            return std::nullopt;
        }
        return FileNameInfo{ REL::Version{ numbers[0], numbers[1], numbers[2], numbers[3] }, count == 5 };
    }
}
