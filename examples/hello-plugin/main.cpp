// HelloPlugin: the smallest useful SFSE plug-in on Quillfern's framework. It logs where the game's console
// reference lookup lives in this game build, hooks a routine of its own choosing with a 5-byte branch, and hooks
// a call site so that the routine called there runs through the plug-in, which calls the original.
#include <cstdint>
#include <optional>

#include "PluginInfo.h"  // written by quillfern_add_plugin from NAME, AUTHOR and VERSION
#include "Quillfern.h"   // the whole framework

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
// A routine with a call in it, at this offset, of the routine the call-site hook wraps. Also an ID no game build
// lists: its test gives it a block of stand-in code with a call site at byte 4 ("call" in tests/extra-ids.csv).
constexpr std::uint64_t kCallingRoutineID = 4'000'000'002;
constexpr std::uintptr_t kCallSiteOffset = 4;

namespace
{
    std::uint32_t HookedRoutine() { return 42; }

    // The routine the call site called before the hook: set before the site changes.
    std::uint32_t (*OriginalCallee)(std::uint32_t) = nullptr;

    // Called in the original's place: calls it and doubles what it returned.
    std::uint32_t CalleeHook(std::uint32_t a_value) { return OriginalCallee(a_value) * 2; }

    void HookRoutine(std::optional<std::uintptr_t> a_routine)
    {
        if (!a_routine) {
            SFSE::log::info("ID {} is not in this game's address library: nothing hooked", kHookedRoutineID);
            return;
        }
        if (!SFSE::DefaultTrampoline().write_5branch(*a_routine, reinterpret_cast<std::uintptr_t>(&HookedRoutine))) {
            // The framework's error line above this one says why; the routine is as the game shipped it.
            SFSE::log::error("ID {} at 0x{:X} is left as it was: nothing hooked", kHookedRoutineID, *a_routine);
            return;
        }
        const auto result = reinterpret_cast<std::uint32_t (*)()>(*a_routine)();
        SFSE::log::info("ID {} at 0x{:X} now branches to the hook, and returns {}", kHookedRoutineID, *a_routine,
            result);
    }

    void HookCallSite(std::optional<std::uintptr_t> a_routine)
    {
        if (!a_routine) {
            SFSE::log::info("ID {} is not in this game's address library: no call hooked", kCallingRoutineID);
            return;
        }
        const auto site = *a_routine + kCallSiteOffset;
        if (!SFSE::DefaultTrampoline().write_5call(site, &CalleeHook, OriginalCallee)) {
            // The framework's error line above this one says why; the call site is as the game shipped it.
            SFSE::log::error("the call at 0x{:X} (ID {} + {}) is left as it was: no call hooked", site,
                kCallingRoutineID, kCallSiteOffset);
            return;
        }
        const auto result = reinterpret_cast<std::uint32_t (*)(std::uint32_t)>(*a_routine)(20);
        SFSE::log::info("the call at 0x{:X} (ID {} + {}) now calls the hook, which calls the original at 0x{:X}, "
                        "and the routine returns {} for 20",
            site, kCallingRoutineID, kCallSiteOffset, reinterpret_cast<std::uintptr_t>(OriginalCallee), result);
    }
}

bool SFSEPlugin_Load(const SFSE::LoadInterface* a_sfse)
{
    SFSE::Init(a_sfse);  // opens HelloPlugin.log, identifies the game, loads the address library

    static REL::Relocation<std::uintptr_t> lookup{ REL::ID(kGetReferencedObjectID) };
    SFSE::log::info("GetReferencedObject (ID {}) is at 0x{:X}", kGetReferencedObjectID, lookup.address());

    const auto routine = REL::find_address(kHookedRoutineID);
    const auto caller = REL::find_address(kCallingRoutineID);
    if (routine || caller) {
        SFSE::ReserveTrampoline(64);  // once: 14 bytes for each hook's jump stub
    }
    HookRoutine(routine);
    HookCallSite(caller);
    return true;
}
