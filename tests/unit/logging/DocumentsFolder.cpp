/*
 * Redirects the per-user Documents setting in the registry and undoes it on destruction. The
 * constructor checks the environment guard first, then saves the old value, then writes the new
 * one. The destructor writes the saved value back, or deletes the value if none was saved. Each of
 * the two opens the registry key for itself and closes it when done.
 */
#include "DocumentsFolder.h"

#include <stdexcept>
#include <vector>

#include <windows.h>

namespace logtests
{
    namespace
    {
        constexpr auto kShellFolders = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
        constexpr auto kPersonal = L"Personal";

        struct Key
        {
            HKEY value{ nullptr };
            Key()
            {
                // A throw from here skips the destructor, so RegCloseKey never sees a key that was
                // not opened.
                if (::RegOpenKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &value) !=
                    ERROR_SUCCESS) {
                    throw std::runtime_error("cannot open the user shell folders key");
                }
            }
            Key(const Key&) = delete;
            Key& operator=(const Key&) = delete;
            ~Key() { ::RegCloseKey(value); }
        };

        std::optional<std::wstring> read_personal(const Key& a_key)
        {
            DWORD type = 0;
            DWORD bytes = 0;
            if (::RegQueryValueExW(a_key.value, kPersonal, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) {
                return std::nullopt;
            }
            // The first call gave the size in bytes. The extra element keeps the text terminated
            // even when the stored value has no zero of its own: 20 bytes give 11 elements.
            std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
            if (::RegQueryValueExW(a_key.value, kPersonal, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                    &bytes) != ERROR_SUCCESS) {
                return std::nullopt;
            }
            return std::wstring(buffer.data());
        }

        void write_personal(const Key& a_key, const std::wstring& a_value)
        {
            const auto bytes = static_cast<DWORD>((a_value.size() + 1) * sizeof(wchar_t));
            // Expandable, because a saved value can hold variables such as %USERPROFILE%, which
            // the query returns unexpanded.
            if (::RegSetValueExW(a_key.value, kPersonal, 0, REG_EXPAND_SZ,
                    reinterpret_cast<const BYTE*>(a_value.c_str()), bytes) != ERROR_SUCCESS) {
                throw std::runtime_error("cannot set the Documents folder");
            }
        }
    }

    DocumentsFolder::DocumentsFolder(const std::filesystem::path& a_folder) : folder_(a_folder)
    {
        if (!in_private_prefix()) {
            throw std::runtime_error("these tests change the Documents folder: run them through CTest, which gives "
                                     "them their own Wine prefix");
        }
        const Key key;
        previous_ = read_personal(key);
        write_personal(key, folder_.wstring());
    }

    DocumentsFolder::~DocumentsFolder()
    {
        try {
            const Key key;
            if (previous_) {
                write_personal(key, *previous_);
            } else {
                ::RegDeleteValueW(key.value, kPersonal);
            }
        } catch (...) {
            // the prefix is the tests' own; a value left behind there harms no one else
        }
    }

    bool in_private_prefix()
    {
        wchar_t value[8]{};
        // The returned length leaves out the terminating zero, so "1" gives 1, "10" gives 2 and an
        // unset variable gives 0.
        const auto length = ::GetEnvironmentVariableW(L"QUILLFERN_PRIVATE_PREFIX", value, 8);
        return length == 1 && value[0] == L'1';
    }
}
