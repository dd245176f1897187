#pragma once

#include <string>
#include <string_view>

// Narrow and UTF-16 conversions for the framework's paths, messages and object names; empty when the system
// cannot convert the text.
namespace common
{
    // The Windows code page number of UTF-8 (CP_UTF8), so that this header needs no <windows.h>.
    inline constexpr unsigned int utf8_codepage = 65001;

    // a_text in a_codepage (UTF-8 unless said otherwise) as UTF-16.
    [[nodiscard]] std::wstring to_wide(std::string_view a_text, unsigned int a_codepage = utf8_codepage);

    [[nodiscard]] std::string to_utf8(std::wstring_view a_text);
}
