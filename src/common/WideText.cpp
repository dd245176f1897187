/*
 * Converts text between a narrow code page and UTF-16 by asking the system twice, first for the
 * length and then for the characters. Failure is reported as an empty string, which a caller
 * cannot tell from empty input.
 */
#include "common/WideText.h"

#include <windows.h>

namespace common
{
    static_assert(utf8_codepage == CP_UTF8);

    std::wstring to_wide(std::string_view a_text, unsigned int a_codepage)
    {
        // The system call treats a length of zero as an error, so empty text is answered here.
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

    std::string to_utf8(std::wstring_view a_text)
    {
        if (a_text.empty()) {
            return {};
        }
        // The explicit size means that the view needs no terminating null and that none is counted
        // in the result.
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
