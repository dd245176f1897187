#pragma once

// Where 2.0 put the product version reader (REL::detail), the framework's own; it lives under REL/detail/ now, out of
// the author's API.
#include "REL/detail/ProductVersion.h"
