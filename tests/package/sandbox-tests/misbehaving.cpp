// A plug-in that goes wrong the ways a test of it must catch, or the ways an author's first plug-in does: built
// as CrashingPlugin it writes through a null pointer in SFSEPlugin_Load, as HangingPlugin it never returns from
// it, as NoInitPlugin it reserves its trampoline without calling SFSE::Init first, and as NoTrampolinePlugin it
// writes a branch without ever reserving its trampoline.
#include <windows.h>

#include <cstdint>

#include "PluginInfo.h"
#include "REL/ID.h"
#include "SFSE/API.h"
#include "SFSE/Trampoline.h"
#include "SFSE/VersionRecord.h"

extern "C" {
constinit SFSE::PluginVersionRecord SFSEPlugin_Version = SFSE::MakeVersionRecord(PluginInfo::kVersion,
    PluginInfo::kName, PluginInfo::kAuthor, 2, 8);

bool SFSEPlugin_Load(const SFSE::LoadInterface* a_sfse);
}

namespace
{
    [[maybe_unused]] std::uint32_t Replacement() { return 7; }
}

bool SFSEPlugin_Load([[maybe_unused]] const SFSE::LoadInterface* a_sfse)
{
#if defined(MISBEHAVE_NO_INIT)
    SFSE::ReserveTrampoline(64);
#else
    SFSE::Init(a_sfse);
#    if defined(MISBEHAVE_CRASH)
    // A volatile write through a pointer read as volatile: no compiler may drop it or turn it into a trap.
    volatile int* volatile target = nullptr;
    *target = 1;
#    elif defined(MISBEHAVE_NO_TRAMPOLINE)
    // The stand-in code block of examples/hello-plugin/tests/extra-ids.csv.
    SFSE::DefaultTrampoline().write_5branch(REL::id_to_address(4'000'000'001),
        reinterpret_cast<std::uintptr_t>(&Replacement));
#    else
    for (;;) {
        ::Sleep(INFINITE);
    }
#    endif
#endif
    return true;
}
