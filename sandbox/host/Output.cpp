#include "Output.h"

#include <windows.h>

namespace sandbox
{
    std::string to_utf8(const wchar_t* a_text)
    {
        const auto length = ::WideCharToMultiByte(CP_UTF8, 0, a_text, -1, nullptr, 0, nullptr, nullptr);
        if (length <= 1) {
            return {};
        }
        std::string text(static_cast<std::size_t>(length), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, a_text, -1, text.data(), length, nullptr, nullptr);
        text.pop_back();  // the terminator
        return text;
    }
}
