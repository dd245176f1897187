/*
 * Starts logging under the plug-in's own name, through the overload taking one.
 */
#include "SFSE/Logger.h"

#include "SFSE/API.h"

namespace SFSE::log
{
    void setup() noexcept { setup(GetPluginName()); }
}
