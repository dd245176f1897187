#pragma once

// Where 2.0 declared the fatal box's texts (SFSE::diagnostics); they live in the bottom layer now.
#include "common/FatalText.h"
