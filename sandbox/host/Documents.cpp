/*
 * Gives a plug-in a Documents folder of the sandbox's choice, or a failure, by replacing its
 * SHGetKnownFolderPath import. The choice lives in g_options, so configure_documents has to run
 * before redirect_documents, which patches nothing while no choice is set. The sandbox's own query
 * goes through the same replacement, so both look for the log in the same place.
 */
#include "Documents.h"

#include <cstring>
#include <string>

#include <objbase.h>
#include <shlobj.h>

#include "ImportPatch.h"

namespace sandbox
{
    namespace
    {
        // FOLDERID_Documents, spelled out so the sandbox needs no GUID library.
        constexpr GUID kDocuments{ 0xFDD39AD0, 0x238F, 0x46AF, { 0xAD, 0xB4, 0x6C, 0x85, 0x48, 0x03, 0x69, 0xC7 } };

        DocumentsOptions g_options;

        bool is_documents(const GUID& a_id) { return std::memcmp(&a_id, &kDocuments, sizeof(GUID)) == 0; }

        // Same contract as the system call: the caller frees the path with CoTaskMemFree, on failure too.
        HRESULT WINAPI stand_in_known_folder_path(const GUID& a_id, DWORD a_flags, HANDLE a_token, PWSTR* a_path)
        {
            if (!is_documents(a_id) || (g_options.folder.empty() && !g_options.missing)) {
                return ::SHGetKnownFolderPath(a_id, a_flags, a_token, a_path);
            }
            *a_path = nullptr;
            // missing wins over a folder when both are set. The path is already null here, so the
            // caller's free does no harm.
            if (g_options.missing) {
                return E_FAIL;
            }
            const auto& text = g_options.folder.native();
            // Counts the terminator: "C:\Docs" has 7 characters and takes 16 bytes.
            const auto bytes = (text.size() + 1) * sizeof(wchar_t);
            auto* copy = static_cast<PWSTR>(::CoTaskMemAlloc(bytes));
            if (!copy) {
                return E_OUTOFMEMORY;
            }
            std::memcpy(copy, text.c_str(), bytes);
            *a_path = copy;
            return S_OK;
        }
    }

    void configure_documents(const DocumentsOptions& a_options) { g_options = a_options; }

    bool redirect_documents(HMODULE a_plugin)
    {
        if (g_options.folder.empty() && !g_options.missing) {
            // With nothing to redirect, an untouched import counts as success.
            return true;
        }
        return write_import(a_plugin, "shell32.dll", "SHGetKnownFolderPath",
                   reinterpret_cast<void*>(&stand_in_known_folder_path)) != nullptr;
    }

    std::optional<std::filesystem::path> query_documents_folder()
    {
        PWSTR path = nullptr;
        const auto result = stand_in_known_folder_path(kDocuments, 0, nullptr, &path);
        std::optional<std::filesystem::path> folder;
        if (result == S_OK && path) {
            // The path object copies the text, so the buffer can be freed right after, on failure
            // too.
            folder = std::filesystem::path(path);
        }
        ::CoTaskMemFree(path);
        return folder;
    }

    std::optional<std::filesystem::path> find_log_path(std::string_view a_pluginName)
    {
        auto folder = query_documents_folder();
        if (!folder) {
            return std::nullopt;
        }
        // The u8string marks the name as UTF-8; a plain string would be converted through the
        // system's code page. Nothing here checks that the file exists.
        return *folder / L"My Games" / L"Starfield" / L"SFSE" / L"Logs" /
               std::filesystem::path(std::u8string(a_pluginName.begin(), a_pluginName.end()) + u8".log");
    }
}
