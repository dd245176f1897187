#include "common/Path.h"

#include <vector>

#include <windows.h>

namespace common
{
    std::wstring module_path(void* a_module)
    {
        std::vector<wchar_t> buffer(MAX_PATH + 1);
        for (;;) {
            const auto length = ::GetModuleFileNameW(static_cast<HMODULE>(a_module), buffer.data(),
                static_cast<DWORD>(buffer.size()));
            if (length == 0) {
                return {};
            }
            // A full buffer means the path was cut short: grow and ask again.
            if (length < buffer.size()) {
                return std::wstring(buffer.data(), length);
            }
            buffer.resize(buffer.size() * 2);
        }
    }
}
