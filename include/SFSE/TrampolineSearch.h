#pragma once

// Where 2.0 put the near-block search's arithmetic (SFSE::detail), the framework's own; it lives under SFSE/detail/
// now, out of the author's API.
#include "SFSE/detail/TrampolineSearch.h"
