/*
 * Converts text between UTF-8 and UTF-16 with the Windows API. Each function calls it twice, first
 * without a buffer to learn the length, then to fill a string of exactly that size.
 */
#pragma once

#include <string>
#include <string_view>

#include <windows.h>

// UTF-8 and UTF-16 conversions for the REL unit's messages and object names; empty when the system cannot
// convert the text.
namespace REL::detail
{
    inline std::wstring to_wide(std::string_view a_text)
    {
        // The API treats a length of 0 as an error, so empty text returns before the call.
        if (a_text.empty()) {
            return {};
        }
        // Passing the length means a_text needs no terminator, and none is counted in the result.
        const auto length = ::MultiByteToWideChar(CP_UTF8, 0, a_text.data(), static_cast<int>(a_text.size()),
            nullptr, 0);
        if (length <= 0) {
            return {};
        }
        std::wstring wide(static_cast<std::size_t>(length), L'\0');
        if (::MultiByteToWideChar(CP_UTF8, 0, a_text.data(), static_cast<int>(a_text.size()), wide.data(),
                length) != length) {
            return {};
        }
        return wide;
    }

    inline std::string to_utf8(std::wstring_view a_text)
    {
        if (a_text.empty()) {
            return {};
        }
        // The length is in bytes, not characters: "é" is one UTF-16 unit but takes two. CP_UTF8
        // requires the last two arguments to be null.
        const auto length = ::WideCharToMultiByte(CP_UTF8, 0, a_text.data(), static_cast<int>(a_text.size()),
            nullptr, 0, nullptr, nullptr);
        if (length <= 0) {
            return {};
        }
        std::string narrow(static_cast<std::size_t>(length), '\0');
        if (::WideCharToMultiByte(CP_UTF8, 0, a_text.data(), static_cast<int>(a_text.size()), narrow.data(),
                length, nullptr, nullptr) != length) {
            return {};
        }
        return narrow;
    }
}
