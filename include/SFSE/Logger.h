#pragma once

// A plug-in's log: SFSE::log::info, warn, error, critical (and debug and trace, below the log's level) with the
// caller's source location, into "<name>.log" once SFSE::Init has set it up. The calls are common/Log.h's.
#include "common/Log.h"

namespace SFSE::log
{
    // Makes the plug-in's "<name>.log" logger spdlog's default, the name read from its own version record by
    // SFSE::Init. Never throws and never stops the game.
    void setup() noexcept;
}
