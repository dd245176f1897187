#pragma once

#include "SFSE/Interfaces.h"

namespace Plugin
{
    inline constexpr std::size_t kTrampolineSize = 64;

    // The only listener: installs the console hook when the host's message of type 0 arrives.
    void MessageListener(SFSE::MessagingInterface::Message* a_msg);
}
