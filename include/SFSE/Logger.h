#pragma once

#include "common/Log.h"

namespace SFSE::log
{
    // Makes the plug-in's "<name>.log" logger spdlog's default, the name read from its own version record by
    // SFSE::Init. Never throws and never stops the game.
    void setup() noexcept;
}
