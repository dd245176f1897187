#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <windows.h>

// The game's executable as the plug-ins see it. By default it is the sandbox itself, with its version resource;
// a test makes the plug-in's identification of the game fail in one chosen way by standing in for the system
// calls it makes (in the plug-in's imports only; the sandbox and its file stay as they are).
namespace sandbox
{
    enum class GameExeKind
    {
        normal,
        no_path,              // the system cannot give the executable's path
        not_loaded,           // no loaded module has that path
        no_version,           // the file has no version resource
        no_product_version,   // the version resource has no ProductVersion
        bad_product_version,  // the ProductVersion is "beta.2"
    };

    [[nodiscard]] std::optional<GameExeKind> parse_game_exe_kind(std::string_view a_name);
    // Every name parse_game_exe_kind takes, "normal" first.
    [[nodiscard]] std::vector<std::string_view> game_exe_kind_names();

    void configure_game_exe(GameExeKind a_kind);

    // Points the plug-in's imports at the stand-ins for the configured kind. True when nothing needed changing
    // or every import was replaced.
    bool stand_in_game_exe(HMODULE a_plugin);
}
