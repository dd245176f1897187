/*
 * Registers a message listener under this plug-in's own handle and turns a refusal into an error
 * log line and false.
 */
#include "SFSE/Interfaces.h"

#include "SFSE/API.h"
#include "SFSE/Logger.h"

namespace SFSE
{
    bool MessagingInterface::RegisterListener(const char* a_sender, EventCallback a_listener) const
    {
        if (registerListener(GetPluginHandle(), a_sender, a_listener)) {
            return true;
        }
        log::error("Failed to register messaging listener for {}", a_sender);
        return false;
    }
}
