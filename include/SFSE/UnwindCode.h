#pragma once

// Where 2.0 put the unwind data's byte layouts (SFSE::detail), the framework's own; it lives under SFSE/detail/ now,
// out of the author's API.
#include "SFSE/detail/UnwindCode.h"
