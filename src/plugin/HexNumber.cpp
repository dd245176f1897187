#include "HexNumber.h"

namespace Plugin
{
    namespace
    {
        // The "C" locale's white space; std::isspace would depend on the game's locale.
        constexpr bool is_blank(char a_c) noexcept
        {
            return a_c == ' ' || a_c == '\t' || a_c == '\n' || a_c == '\v' || a_c == '\f' || a_c == '\r';
        }

        constexpr int hex_digit(char a_c) noexcept
        {
            if (a_c >= '0' && a_c <= '9') {
                return a_c - '0';
            }
            if (a_c >= 'a' && a_c <= 'f') {
                return a_c - 'a' + 10;
            }
            if (a_c >= 'A' && a_c <= 'F') {
                return a_c - 'A' + 10;
            }
            return -1;
        }
    }

    std::uint32_t read_hex_u32(const char* a_text) noexcept
    {
        const char* p = a_text;
        while (is_blank(*p)) {
            ++p;
        }

        bool negative = false;
        if (*p == '+' || *p == '-') {
            negative = *p == '-';
            ++p;
        }

        // A bare "0x" reads as the digit 0 followed by junk: the value is 0 either way.
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
            p += 2;
        }

        std::uint32_t value = 0;
        bool overflow = false;
        for (int digit = hex_digit(*p); digit >= 0; digit = hex_digit(*++p)) {
            if (value > (0xFFFF'FFFFu - static_cast<std::uint32_t>(digit)) / 16u) {
                overflow = true;  // keep consuming digits, as strtoul does, but the value is settled
                continue;
            }
            value = value * 16u + static_cast<std::uint32_t>(digit);
        }

        if (overflow) {
            return 0xFFFF'FFFF;
        }
        return negative ? 0u - value : value;
    }
}
