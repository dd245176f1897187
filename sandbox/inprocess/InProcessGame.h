#pragma once

#include <string_view>

// For programs that are the stand-in game and the plug-in at once (the hook tests, the lookup bench): the
// game's folder and a host, in this process, with the extender's message left to the caller.
namespace sandbox::inprocess
{
    // Makes a fresh folder "<a_name>-<process ID>" in the temporary folder and enters it, with an address
    // library for this program's own build, under both editions' file names, that lists the game's routines.
    [[nodiscard]] bool enter_game_folder(std::string_view a_name);

    // Initialises the plug-in against a host that offers only its branch pool (blocks within rel32 reach of
    // the game's code) and reserves the plug-in's trampoline.
    void load_plugin();
}
