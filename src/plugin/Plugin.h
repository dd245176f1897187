#pragma once

#include "SFSE/Interfaces.h"

namespace Plugin
{
    inline constexpr auto kName = "Quillfern";
    inline constexpr auto kAuthor = "Vellomir";
    inline constexpr std::uint32_t kVersion = 0x0200'0000;  // 2.0.0.0
    inline constexpr std::size_t kTrampolineSize = 64;

    // The only listener: installs the console hook when the host's message of type 0 arrives.
    void MessageListener(SFSE::MessagingInterface::Message* a_msg);
}
