#pragma once

#include "GameFacts.h"

namespace versionlib
{
    // Every address-library ID the Quillfern plug-in resolves; the game build's library must hold all of them.
    inline constexpr const auto& required_ids = GameFacts::kRequiredIDs;
}
