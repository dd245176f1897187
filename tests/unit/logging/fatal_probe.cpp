// A second plug-in built on the same framework. It sets up its log through SFSE::Init and then ends the game
// with a fatal report, which the product itself only does deep inside its hook, from inside two nested fatal
// contexts while another thread holds one of its own. Tests load it beside Quillfern.dll to see what a fatal
// report after the log set-up leaves behind.
#include <windows.h>

#include "SFSE/API.h"
#include "common/Diagnostics.h"

namespace
{
    // Holds a context of its own until the process ends: it must not show in the main thread's report.
    DWORD WINAPI hold_other_context(void* a_ready)
    {
        const SFSE::FatalContext context{ "the other thread's context" };
        ::SetEvent(a_ready);
        ::Sleep(INFINITE);
        return 0;
    }
}

extern "C" {
__declspec(dllexport) constinit SFSE::PluginVersionRecord SFSEPlugin_Version{
    SFSE::PluginVersionRecord::kVersion,
    0x0102'0034,  // 1.2.3.4
    "FatalProbe",
    "Quillfern tests",
    0,
    0,
    {},
};

__declspec(dllexport) bool SFSEPlugin_Load(const SFSE::LoadInterface* a_sfse)
{
    SFSE::Init(a_sfse);
    const auto ready = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (ready && ::CreateThread(nullptr, 0, hold_other_context, ready, 0, nullptr)) {
        ::WaitForSingleObject(ready, 10'000);
    }
    const SFSE::FatalContext outer{ "the probe's outer context" };
    {
        const SFSE::FatalContext gone{ "a context that has ended" };
    }
    const SFSE::FatalContext inner{ "the probe's inner context" };
    SFSE::report_fatal("probe stops the game");
}
}
