#pragma once

#include <cstdint>

namespace Plugin
{
    // Reads a_text as strtoul does in base 16, but on a 32-bit result on every platform: leading blanks,
    // one optional sign ("-" negates modulo 2^32), an optional "0x"/"0X", then hexadecimal digits up to the
    // first other character. No digits give 0; a value wider than 32 bits gives 0xFFFFFFFF.
    // a_text must not be null.
    [[nodiscard]] std::uint32_t read_hex_u32(const char* a_text) noexcept;
}
