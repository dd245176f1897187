#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "AddressLibrary.h"
#include "Documents.h"
#include "Extender.h"
#include "GameExe.h"
#include "PluginLoader.h"

namespace sandbox
{
    struct Options
    {
        ExtenderOptions extender;
        LoaderOptions loader;
        std::filesystem::path pluginFolder;   // default: <working folder>\Data\SFSE\Plugins
        std::vector<std::uint32_t> messages;  // sent in order after every plug-in is loaded
        DocumentsOptions documents;
        LibraryOptions library;
        GameExeKind gameExe{ GameExeKind::normal };
        std::filesystem::path extraIDs;    // "id,size" lines: blocks of stand-in code for other plug-ins' IDs
        std::filesystem::path script;      // console input from this file instead of standard input
        std::filesystem::path relativeTo;  // relative paths start here (default: the working folder)
        bool console{ true };              // run the console after the messages
        bool help{ false };
    };

    // Parses the command line; a one-line error message, naming the option, the value given and the values it
    // takes, when it cannot. Relative paths come back resolved from --relative-to's folder, or else from the
    // working folder.
    std::optional<std::string> parse_options(const std::vector<std::wstring>& a_args, Options& a_options);

    // What --help prints: every option with its value and help line, from the same rows parse_options reads.
    [[nodiscard]] std::string usage();
}
