// A plug-in that goes wrong the ways a test of it must catch: built as CrashingPlugin it writes through a null
// pointer in SFSEPlugin_Load, as HangingPlugin it never returns from it.
#include <windows.h>

#include "PluginInfo.h"
#include "SFSE/API.h"
#include "SFSE/VersionRecord.h"

extern "C" {
constinit SFSE::PluginVersionRecord SFSEPlugin_Version = SFSE::MakeVersionRecord(PluginInfo::kVersion,
    PluginInfo::kName, PluginInfo::kAuthor, 2, 8);

bool SFSEPlugin_Load(const SFSE::LoadInterface* a_sfse);
}

bool SFSEPlugin_Load(const SFSE::LoadInterface* a_sfse)
{
    SFSE::Init(a_sfse);
#if defined(MISBEHAVE_CRASH)
    // A volatile write through a pointer read as volatile: no compiler may drop it or turn it into a trap.
    volatile int* volatile target = nullptr;
    *target = 1;
#else
    for (;;) {
        ::Sleep(INFINITE);
    }
#endif
    return true;
}
