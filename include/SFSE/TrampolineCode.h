#pragma once

// Where 2.0 put the branch writer's machine code (SFSE::detail), the framework's own; it lives under
// SFSE/detail/ now, out of the author's API.
#include "SFSE/detail/TrampolineCode.h"
