/*
 * Strict text parsing for numbers and versions, plus trimming of blanks. Both parsers accept a
 * text only when every character is used, and return nullopt otherwise, so callers need not look
 * for leftovers.
 */
#include "Numbers.h"

#include <array>
#include <charconv>

namespace versionlib
{
    std::optional<std::uint64_t> parse_number(std::string_view a_text) noexcept
    {
        int base = 10;
        // More than two characters are required, so a bare "0x" stays decimal, stops at the x and
        // is refused. "0x1F" loses its prefix and gives 31.
        if (a_text.size() > 2 && a_text[0] == '0' && (a_text[1] == 'x' || a_text[1] == 'X')) {
            a_text.remove_prefix(2);
            base = 16;
        }
        // from_chars would accept a leading '-' for signed types only, but be explicit about what is a digit.
        if (a_text.empty() || a_text.front() == '-' || a_text.front() == '+') {
            return std::nullopt;
        }
        std::uint64_t value = 0;
        const auto* const end = a_text.data() + a_text.size();
        const auto [stop, error] = std::from_chars(a_text.data(), end, value, base);
        // The error covers values above 64 bits and texts without a leading digit; the stop test
        // refuses trailing characters, as in "12a".
        if (error != std::errc{} || stop != end) {
            return std::nullopt;
        }
        return value;
    }

    std::optional<REL::Version> parse_version(std::string_view a_text) noexcept
    {
        std::array<std::uint16_t, 4> parts{};
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const auto dot = a_text.find('.');
            const bool last = i + 1 == parts.size();
            // The first three parts must be followed by a dot and the fourth must not. "1.14.70"
            // fails at its third part, "1.2.3.4.5" at its fourth.
            if (last != (dot == std::string_view::npos)) {
                return std::nullopt;
            }
            const auto part = a_text.substr(0, dot);
            // The 16-bit type sets the range: from_chars reports 65536 as out of range.
            std::uint16_t value = 0;
            const auto* const end = part.data() + part.size();
            const auto [stop, error] = std::from_chars(part.data(), end, value, 10);
            if (part.empty() || error != std::errc{} || stop != end) {
                return std::nullopt;
            }
            parts[i] = value;
            a_text.remove_prefix(last ? a_text.size() : dot + 1);
        }
        return REL::Version{ parts[0], parts[1], parts[2], parts[3] };
    }

    std::string_view trim(std::string_view a_text) noexcept
    {
        const auto first = a_text.find_first_not_of(" \t");
        if (first == std::string_view::npos) {
            return {};
        }
        const auto last = a_text.find_last_not_of(" \t");
        // Both ends are inclusive, hence the + 1: " a b " has first 1 and last 3, giving the three
        // characters "a b".
        return a_text.substr(first, last - first + 1);
    }
}
