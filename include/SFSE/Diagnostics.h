#pragma once

// Where 2.0 declared SFSE::report_fatal; it lives in the bottom layer now.
#include "common/Diagnostics.h"
