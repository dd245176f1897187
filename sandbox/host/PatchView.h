#pragma once

#include <string>
#include <vector>

#include "Extender.h"
#include "GameView.h"

// Reads the game's code and the trampoline back and says in words what the hook did to them.
namespace sandbox
{
    // The bytes of GetReferencedObject's cut, and whether they are as shipped, a jump, or something else.
    [[nodiscard]] std::vector<std::string> describe_patch(const RoutineView& a_routine);

    // Where the cut's jump leads: the jump stub, the generated stub, and whose memory holds them.
    [[nodiscard]] std::vector<std::string> describe_trampoline(const RoutineView& a_routine,
        const Extender& a_extender);

    [[nodiscard]] std::string make_hex(const std::uint8_t* a_bytes, std::size_t a_size);
}
