#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include <windows.h>

// The Documents folder as the plug-ins see it. By default it is the user's own; a test gives each run a private
// one (or none at all) by standing in for SHGetKnownFolderPath in the plug-in's imports.
namespace sandbox
{
    struct DocumentsOptions
    {
        std::filesystem::path folder;  // empty: the system's Documents folder
        bool missing{ false };         // the lookup fails, as on a machine whose profile is broken
    };

    void configure_documents(const DocumentsOptions& a_options);

    // Points the plug-in's SHGetKnownFolderPath at the configured folder. True when nothing needed changing or
    // the import was replaced; false when the plug-in imports no SHGetKnownFolderPath to replace.
    bool redirect_documents(HMODULE a_plugin);

    // The folder the plug-ins are given, or nothing when their lookup fails.
    std::optional<std::filesystem::path> query_documents_folder();

    // Where a plug-in named a_pluginName writes its log.
    std::optional<std::filesystem::path> find_log_path(std::string_view a_pluginName);
}
