#pragma once

#include <string>
#include <string_view>

namespace common
{
    // A relative a_name under a_folder, a full path as the system gives it: one backslash between them unless
    // the folder already ends in a separator (a drive root such as "C:\"). This is what std::filesystem::path's
    // operator/ makes of these two, without linking std::filesystem, which brings all of libstdc++'s locale with
    // it (about half a megabyte of the DLL).
    [[nodiscard]] inline std::wstring join_path(std::wstring_view a_folder, std::wstring_view a_name)
    {
        std::wstring path(a_folder);
        if (!path.empty() && path.back() != L'\\' && path.back() != L'/') {
            path.push_back(L'\\');
        }
        path.append(a_name);
        return path;
    }

    // The file a module (an HMODULE; null for the process's executable) was loaded from, however long its path;
    // empty when the system cannot give it, GetLastError saying why. Windows only.
    [[nodiscard]] std::wstring module_path(void* a_module);
}
