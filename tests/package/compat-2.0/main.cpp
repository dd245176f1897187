// A plug-in written against Quillfern 2.0.0: its record by hand, the host's interfaces and messages, and the
// Windows API as 2.0's framework set it up (wide texts, no min/max macros, the lean headers).
#include <windows.h>
#include <winsock2.h>

#include <algorithm>
#include <cstdint>

#include "Compat.h"
#include "REL/Version.h"
#include "SFSE/API.h"
#include "SFSE/Interfaces.h"
#include "SFSE/Logger.h"

extern "C" {
constinit SFSE::PluginVersionRecord SFSEPlugin_Version{
    SFSE::PluginVersionRecord::kVersion,
    REL::Version{ 2, 0, 0, 0 }.pack(),
    "CompatPlugin",
    "A 2.0 Author",
    2,
    8,
    {},
};

bool SFSEPlugin_Load(const SFSE::LoadInterface* a_sfse);
}

namespace
{
    void OnMessage(SFSE::MessagingInterface::Message* a_msg) { SFSE::log::info("message {} from SFSE", a_msg->type); }

    // Never called in the stand-in game, whose boxes would stop the test; it has to compile as it did.
    [[maybe_unused]] void Complain(int a_first, int a_second)
    {
        const auto larger = std::max(a_first, a_second);
        ::MessageBox(nullptr, L"CompatPlugin cannot go on", L"CompatPlugin", MB_OK | MB_ICONERROR);
        SFSE::log::error("gave up at {}; sockets version {}", larger, WINSOCK_VERSION);
    }
}

bool SFSEPlugin_Load(const SFSE::LoadInterface* a_sfse)
{
    SFSE::RegisterForInit([] {
        SFSE::log::info("init callback: messaging {}, trampoline {}", SFSE::GetMessagingInterface() ? "yes" : "no",
            SFSE::GetTrampolineInterface() ? "yes" : "no");
    });
    SFSE::Init(a_sfse);

    const REL::Version version = SFSE::GetPluginVersion();
    SFSE::log::info("{} v{} by {}, handle {}", SFSE::GetPluginName(), version, SFSE::GetPluginAuthor(),
        SFSE::GetPluginHandle());
    if (SFSE::GetPluginHandle() == SFSE::kInvalidPluginHandle || !SFSE::HostState::get().initialised) {
        SFSE::log::error("no handle");
        return false;
    }

    Compat::LogTheGame();
    Compat::ReadALibrary();
    Compat::BranchAway();
    Compat::CheckTheLog();

    const auto* messaging = static_cast<const SFSE::MessagingInterface*>(
        a_sfse->QueryInterface(static_cast<std::uint32_t>(SFSE::MessagingInterface::kID)));
    if (messaging != SFSE::GetMessagingInterface()) {
        SFSE::log::error("the host gave another messaging interface");
        return false;
    }
    if (messaging) {
        (void)messaging->RegisterListener("SFSE", OnMessage);
    }
    return true;
}
