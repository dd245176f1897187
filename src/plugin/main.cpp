#include "Plugin.h"

#include <exception>

#include "PluginInfo.h"
#include "SFSE/API.h"
#include "SFSE/Logger.h"
#include "SFSE/Trampoline.h"
#include "SFSE/VersionRecord.h"
#include "hkGetReferencedObject.h"

// Both exports keep their undecorated names and ordinals through the .def file quillfern_add_plugin writes;
// name, author and version come from its arguments.
extern "C" {
constinit SFSE::PluginVersionRecord SFSEPlugin_Version = SFSE::MakeVersionRecord(PluginInfo::kVersion,
    PluginInfo::kName, PluginInfo::kAuthor, 2, 8);

bool SFSEPlugin_Load(const SFSE::LoadInterface* a_sfse);
}

namespace Plugin
{
    void MessageListener(SFSE::MessagingInterface::Message* a_msg)
    {
        if (a_msg->type != 0) {
            return;
        }
        // The extender called us: nothing thrown may go back into it.
        bool installed = false;
        try {
            installed = Hooks::hkGetReferencedObject::Install();
        } catch (const std::exception& e) {
            SFSE::log::error("failed to hook GetReferencedObject: {}", e.what());
        } catch (...) {
            SFSE::log::error("failed to hook GetReferencedObject: unknown exception");
        }
        // Without this line a log of a start whose message 0 did nothing reads like one where it never came.
        if (!installed) {
            SFSE::log::info("SFSE message 0 arrived but installed nothing");
        }
    }
}

bool SFSEPlugin_Load(const SFSE::LoadInterface* a_sfse)
{
    SFSE::Init(a_sfse);

    // The extender called us: nothing thrown may go back into it. Without its trampoline or its listener the
    // plug-in stays loaded, only without its hook.
    try {
        SFSE::ReserveTrampoline(Plugin::kTrampolineSize);

        // A refusal is logged by RegisterListener.
        if (const auto* messaging = SFSE::GetMessagingInterface()) {
            (void)messaging->RegisterListener("SFSE", Plugin::MessageListener);
        } else {
            SFSE::log::error("SFSE offers no messaging interface: messaging listener for {} not registered", "SFSE");
        }
    } catch (const std::exception& e) {
        SFSE::log::error("failed to load: {}", e.what());
    } catch (...) {
        SFSE::log::error("failed to load: unknown exception");
    }

    return true;
}
