#pragma once

// Where 2.0 put fmt with the framework's compiled formatting engine; it lives under common/detail/ now, out of the
// author's API.
#include "common/detail/Format.h"
