#include "GameExe.h"

#include <cwchar>
#include <string>

#include "ImportPatch.h"
#include "KindNames.h"

namespace sandbox
{
    namespace
    {
        // Serves both the parsing and the listing of names. A new kind needs an entry here and a
        // case in stand_in_game_exe, which otherwise returns false for it.
        constexpr KindName<GameExeKind> kKinds[]{
            { "normal", GameExeKind::normal },
            { "no-path", GameExeKind::no_path },
            { "not-loaded", GameExeKind::not_loaded },
            { "no-version", GameExeKind::no_version },
            { "no-product-version", GameExeKind::no_product_version },
            { "bad-product-version", GameExeKind::bad_product_version },
        };

        GameExeKind g_kind = GameExeKind::normal;

        // Same contracts as the system calls, failing only where the game's executable is asked about.
        DWORD WINAPI stand_in_module_file_name(HMODULE a_module, LPWSTR a_path, DWORD a_size)
        {
            // Null and the executable's own handle both mean the main program, so both have to
            // fail.
            if (a_module == nullptr || a_module == ::GetModuleHandleW(nullptr)) {
                ::SetLastError(ERROR_ACCESS_DENIED);
                return 0;
            }
            return ::GetModuleFileNameW(a_module, a_path, a_size);
        }

        bool is_own_path(LPCWSTR a_name)
        {
            // 32,768 characters hold the longest path Windows allows, so the result is not cut
            // short. If the call fails, the length 0 leaves own empty and nothing matches.
            std::wstring own(32'768, L'\0');
            own.resize(::GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size())));
            return a_name && !own.empty() && ::_wcsicmp(a_name, own.c_str()) == 0;
        }

        HMODULE WINAPI stand_in_module_handle(LPCWSTR a_name)
        {
            // A null name is not a path and goes through to the system, so the plug-in can still
            // get the executable's handle that way; only a lookup by full path fails.
            if (is_own_path(a_name)) {
                ::SetLastError(ERROR_MOD_NOT_FOUND);
                return nullptr;
            }
            return ::GetModuleHandleW(a_name);
        }

        DWORD WINAPI stand_in_version_info_size(LPCWSTR a_path, LPDWORD a_handle)
        {
            if (is_own_path(a_path)) {
                ::SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
                return 0;
            }
            return ::GetFileVersionInfoSizeW(a_path, a_handle);
        }

        BOOL WINAPI stand_in_query_value(LPCVOID a_block, LPCWSTR a_sub_block, LPVOID* a_value, PUINT a_length)
        {
            // Static, because the caller goes on reading through the pointer after the return. The
            // length handed out is 7: six characters and the terminating null.
            static const wchar_t kBadVersion[] = L"beta.2";
            // Matches the name anywhere in the query, as in
            // "\StringFileInfo\040904B0\ProductVersion". Other queries, such as "\" for the fixed
            // version data, get the real answer.
            if (a_sub_block && std::wcsstr(a_sub_block, L"ProductVersion")) {
                if (g_kind == GameExeKind::no_product_version) {
                    return FALSE;
                }
                *a_value = const_cast<wchar_t*>(kBadVersion);
                *a_length = static_cast<UINT>(std::size(kBadVersion));
                return TRUE;
            }
            return ::VerQueryValueW(a_block, a_sub_block, a_value, a_length);
        }
    }

    std::optional<GameExeKind> parse_game_exe_kind(std::string_view a_name) { return find_kind(kKinds, a_name); }

    std::vector<std::string_view> game_exe_kind_names() { return names_of(kKinds); }

    void configure_game_exe(GameExeKind a_kind) { g_kind = a_kind; }

    bool stand_in_game_exe(HMODULE a_plugin)
    {
        // write_import returns the pointer it replaced, so null, and with it false, means the
        // plug-in's import was not changed.
        switch (g_kind) {
        case GameExeKind::normal:
            return true;
        case GameExeKind::no_path:
            return write_import(a_plugin, "kernel32.dll", "GetModuleFileNameW",
                       reinterpret_cast<void*>(&stand_in_module_file_name)) != nullptr;
        case GameExeKind::not_loaded:
            return write_import(a_plugin, "kernel32.dll", "GetModuleHandleW",
                       reinterpret_cast<void*>(&stand_in_module_handle)) != nullptr;
        case GameExeKind::no_version:
            return write_import(a_plugin, "version.dll", "GetFileVersionInfoSizeW",
                       reinterpret_cast<void*>(&stand_in_version_info_size)) != nullptr;
        case GameExeKind::no_product_version:
        case GameExeKind::bad_product_version:
            return write_import(a_plugin, "version.dll", "VerQueryValueW",
                       reinterpret_cast<void*>(&stand_in_query_value)) != nullptr;
        }
        // Reached only when g_kind holds a value without a case above.
        return false;
    }
}
