// A plug-in that goes wrong the ways a test of it must catch, or the ways an author's first plug-in does: built
// as CrashingPlugin it writes through a null pointer in SFSEPlugin_Load, as HangingPlugin it never returns from
// it, as NoInitPlugin it reserves its trampoline without calling SFSE::Init first, as NoTrampolinePlugin it
// writes a branch without ever reserving its trampoline, as ExitingPlugin and KillingPlugin it ends the process
// with status 0 on the extender's message 0 (ExitProcess, TerminateProcess), and as ChattyPlugin it logs 64,000
// lines.
#include <windows.h>

#include <cstdint>
#include <string>

#include "PluginInfo.h"
#include "REL/ID.h"
#include "SFSE/API.h"
#include "SFSE/Logger.h"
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
#    elif defined(MISBEHAVE_EXIT) || defined(MISBEHAVE_KILL)
    (void)SFSE::GetMessagingInterface()->RegisterListener("SFSE", [](SFSE::MessagingInterface::Message* a_msg) {
        if (a_msg->type == 0) {
#        if defined(MISBEHAVE_EXIT)
            ::ExitProcess(0);
#        else
            ::TerminateProcess(::GetCurrentProcess(), 0);
#        endif
        }
    });
#    elif defined(MISBEHAVE_CHATTY)
    // One write of many lines: the test is of the log's check, not of the log's speed.
    std::string lines;
    for (int line = 1; line <= 64'000; ++line) {
        lines += "chatty line " + std::to_string(line) + " of 64000 [;\\]\n";
    }
    lines.pop_back();
    SFSE::log::info("{}", lines);
#    else
    for (;;) {
        ::Sleep(INFINITE);
    }
#    endif
#endif
    return true;
}
