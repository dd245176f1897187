// HelloPlugin: the smallest useful SFSE plug-in on Quillfern's framework. It logs where the game's console
// reference lookup lives in this game build, and hooks a routine of its own choosing with a 5-byte branch.
#include <cstdint>

#include "PluginInfo.h"  // written by quillfern_add_plugin from NAME, AUTHOR and VERSION
#include "REL/ID.h"
#include "REL/Relocation.h"
#include "SFSE/API.h"
#include "SFSE/Logger.h"
#include "SFSE/Trampoline.h"
#include "SFSE/VersionRecord.h"

extern "C" {
constinit SFSE::PluginVersionRecord SFSEPlugin_Version = SFSE::MakeVersionRecord(PluginInfo::kVersion,
    PluginInfo::kName, PluginInfo::kAuthor, 2, 8);

bool SFSEPlugin_Load(const SFSE::LoadInterface* a_sfse);
}

// The address library's ID of GetReferencedObject, the console's reference lookup.
constexpr std::uint64_t kGetReferencedObjectID = 109296;
// The routine the hook takes over: an ID no game build lists, so in the game nothing is hooked; its test gives
// it a block of stand-in code (EXTRA_IDS in CMakeLists.txt).
constexpr std::uint64_t kHookedRoutineID = 4'000'000'001;

namespace
{
    std::uint32_t HookedRoutine() { return 42; }
}

bool SFSEPlugin_Load(const SFSE::LoadInterface* a_sfse)
{
    SFSE::Init(a_sfse);  // opens HelloPlugin.log, identifies the game, loads the address library

    static REL::Relocation<std::uintptr_t> lookup{ REL::ID(kGetReferencedObjectID) };
    SFSE::log::info("GetReferencedObject (ID {}) is at 0x{:X}", kGetReferencedObjectID, lookup.address());

    const auto routine = REL::find_address(kHookedRoutineID);
    if (!routine) {
        SFSE::log::info("ID {} is not in this game's address library: nothing hooked", kHookedRoutineID);
        return true;
    }
    SFSE::ReserveTrampoline(64);
    if (!SFSE::DefaultTrampoline().write_5branch(*routine, reinterpret_cast<std::uintptr_t>(&HookedRoutine))) {
        // The framework's error line above this one says why; the routine is as the game shipped it.
        SFSE::log::error("ID {} at 0x{:X} is left as it was: nothing hooked", kHookedRoutineID, *routine);
        return true;
    }
    const auto result = reinterpret_cast<std::uint32_t (*)()>(*routine)();
    SFSE::log::info("ID {} at 0x{:X} now branches to the hook, and returns {}", kHookedRoutineID, *routine, result);
    return true;
}
