#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Plugin
{
    namespace detail
    {
        inline constexpr std::int8_t kNotAHexDigit = -1;

        // One table load per character: every console reference that is not an editor ID is read here.
        inline constexpr std::array<std::int8_t, 256> kHexDigit = [] {
            std::array<std::int8_t, 256> table{};
            table.fill(kNotAHexDigit);
            for (int c = '0'; c <= '9'; ++c) {
                table[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
            }
            for (int c = 'a'; c <= 'f'; ++c) {
                table[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'a' + 10);
                table[static_cast<std::size_t>(c - 'a' + 'A')] = static_cast<std::int8_t>(c - 'a' + 10);
            }
            return table;
        }();

        // The "C" locale's white space; std::isspace would depend on the game's locale.
        inline constexpr std::array<bool, 256> kBlank = [] {
            std::array<bool, 256> table{};
            for (const char c : { ' ', '\t', '\n', '\v', '\f', '\r' }) {
                table[static_cast<unsigned char>(c)] = true;
            }
            return table;
        }();
    }

    // Reads a_text as strtoul does in base 16, but on a 32-bit result on every platform: leading blanks,
    // one optional sign ("-" negates modulo 2^32), an optional "0x"/"0X", then hexadecimal digits up to the
    // first other character. No digits give 0; a value wider than 32 bits gives 0xFFFFFFFF.
    // a_text must not be null. Inline, because the console lookup runs it on every form-ID reference.
    [[nodiscard]] inline std::uint32_t read_hex_u32(const char* a_text) noexcept
    {
        using detail::kBlank;
        using detail::kHexDigit;

        const auto* p = reinterpret_cast<const unsigned char*>(a_text);
        // clang-format off
        while (kBlank[*p]) [[unlikely]] {
            ++p;
        }
        // clang-format on

        bool negative = false;
        if (*p == '+' || *p == '-') [[unlikely]] {
            negative = *p == '-';
            ++p;
        }

        // A bare "0x" reads as the digit 0 followed by junk: the value is 0 either way.
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
            p += 2;
        }

        std::uint32_t value = 0;
        for (auto digit = kHexDigit[*p]; digit != detail::kNotAHexDigit; digit = kHexDigit[*++p]) {
            // Another digit would push a bit out of the top. strtoul gives its largest value then, whatever
            // the sign, and no later character can change that.
            if (value >> 28 != 0) [[unlikely]] {
                return 0xFFFF'FFFF;
            }
            value = value << 4 | static_cast<std::uint32_t>(digit);
        }
        return negative ? 0u - value : value;
    }
}
