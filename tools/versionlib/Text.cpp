/*
 * Makes arbitrary bytes fit to print by decoding them strictly as UTF-8, one sequence at a time.
 * The decoder only judges the front of the text; the loop in printable decides whether to copy or
 * escape it, then shortens its view, so each round consumes at least one byte.
 */
#include "Text.h"

#include <cstdint>
#include <iterator>

#include <fmt/format.h>

namespace versionlib
{
    namespace
    {
        // The length of the well-formed UTF-8 sequence at the start of a_text and its character, or 0.
        std::size_t read_utf8(std::string_view a_text, char32_t& a_char) noexcept
        {
            // Plain char may be signed, so without the cast bytes from 0x80 up could fail the
            // range checks. The text must not be empty here.
            const auto byte = [&](std::size_t a_at) { return static_cast<std::uint8_t>(a_text[a_at]); };
            const auto lead = byte(0);
            std::size_t length = 0;
            char32_t low = 0;  // the smallest character of that length: shorter forms are not allowed
            if (lead < 0x80) {
                a_char = lead;
                return 1;
            }
            // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
            if (lead >= 0xC2 && lead <= 0xDF) {
                length = 2;
                a_char = lead & 0x1Fu;
                low = 0x80;
            } else if (lead >= 0xE0 && lead <= 0xEF) {
                length = 3;
                a_char = lead & 0x0Fu;
                low = 0x800;
            } else if (lead >= 0xF0 && lead <= 0xF4) {
                length = 4;
                a_char = lead & 0x07u;
                low = 0x1'0000;
            } else {
                return 0;
            }
            if (a_text.size() < length) {
                return 0;
            }
            for (std::size_t i = 1; i < length; ++i) {
                if ((byte(i) & 0xC0u) != 0x80) {
                    return 0;
                }
                a_char = (a_char << 6) | (byte(i) & 0x3Fu);
            }
            const bool surrogate = a_char >= 0xD800 && a_char <= 0xDFFF;
            // E0 80 80 decodes to 0, below 0x800, and F4 90 80 80 to 0x110000; both are refused.
            return a_char < low || a_char > 0x10'FFFF || surrogate ? 0 : length;
        }
    }

    std::string printable(std::string_view a_text)
    {
        std::string out;
        out.reserve(a_text.size());
        while (!a_text.empty()) {
            char32_t c = 0;
            const auto length = read_utf8(a_text, c);
            if (length == 0 || c < 0x20 || c == 0x7F) {
                fmt::format_to(std::back_inserter(out), "\\x{:02X}", static_cast<std::uint8_t>(a_text.front()));
                // Dropping a single byte lets decoding resume at the next one: E2 41 becomes \xE2
                // followed by A.
                a_text.remove_prefix(1);
                continue;
            }
            if ((c >= 0x80 && c <= 0x9F) || c == 0xFEFF) {
                fmt::format_to(std::back_inserter(out), "\\u{:04X}", static_cast<std::uint32_t>(c));
            } else {
                out.append(a_text.substr(0, length));
            }
            a_text.remove_prefix(length);
        }
        return out;
    }
}
