#pragma once

#include <string>
#include <string_view>

#include <windows.h>

// Narrow and UTF-16 conversions for the framework's paths, messages and object names; empty when the system
// cannot convert the text.
namespace common
{
    // a_text in a_codepage (UTF-8 unless said otherwise) as UTF-16.
    inline std::wstring to_wide(std::string_view a_text, UINT a_codepage = CP_UTF8)
    {
        if (a_text.empty()) {
            return {};
        }
        const auto size = static_cast<int>(a_text.size());
        const auto length = ::MultiByteToWideChar(a_codepage, 0, a_text.data(), size, nullptr, 0);
        if (length <= 0) {
            return {};
        }
        std::wstring wide(static_cast<std::size_t>(length), L'\0');
        if (::MultiByteToWideChar(a_codepage, 0, a_text.data(), size, wide.data(), length) != length) {
            return {};
        }
        return wide;
    }

    inline std::string to_utf8(std::wstring_view a_text)
    {
        if (a_text.empty()) {
            return {};
        }
        const auto size = static_cast<int>(a_text.size());
        const auto length = ::WideCharToMultiByte(CP_UTF8, 0, a_text.data(), size, nullptr, 0, nullptr, nullptr);
        if (length <= 0) {
            return {};
        }
        std::string narrow(static_cast<std::size_t>(length), '\0');
        if (::WideCharToMultiByte(CP_UTF8, 0, a_text.data(), size, narrow.data(), length, nullptr, nullptr) != length) {
            return {};
        }
        return narrow;
    }
}
