#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <windows.h>

#include "SFSE/Interfaces.h"

namespace sandbox
{
    struct LoadedPlugin
    {
        std::filesystem::path path;
        HMODULE module{ nullptr };
        SFSE::PluginHandle handle{ SFSE::kInvalidPluginHandle };
        const SFSE::PluginVersionRecord* record{ nullptr };
        bool loaded{ false };  // SFSEPlugin_Load returned true
    };

    struct LoaderOptions
    {
        bool captureBoxes{ true };    // print fatal boxes instead of showing them
        bool nullInterface{ false };  // call SFSEPlugin_Load with no load interface
    };

    // Every DLL in a_folder, in name order.
    std::vector<std::filesystem::path> find_plugins(const std::filesystem::path& a_folder);

    // Loads one plug-in as the extender does: reads SFSEPlugin_Version, then calls SFSEPlugin_Load.
    LoadedPlugin load_plugin(const std::filesystem::path& a_path, SFSE::PluginHandle a_handle,
        const LoaderOptions& a_options);
}
