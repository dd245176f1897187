// A second plug-in built on the same framework. It sets up its log through SFSE::Init and then ends the game
// with a fatal report, which the product itself only does deep inside its hook. Tests load it beside
// Quillfern.dll to see what a fatal report after the log set-up leaves behind.
#include "SFSE/API.h"
#include "common/Diagnostics.h"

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
    SFSE::report_fatal("probe stops the game");
}
}
