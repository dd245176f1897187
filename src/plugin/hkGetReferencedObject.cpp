#include "hkGetReferencedObject.h"

#include <atomic>
#include <cstdint>

#include "GameFacts.h"
#include "GetReferencedObjectPatch.h"
#include "GetReferencedObjectStub.h"
#include "LookupReferencedObject.h"
#include "REL/ID.h"
#include "REL/Relocation.h"
#include "SFSE/Logger.h"
#include "SFSE/Trampoline.h"
#include "SFSE/UnwindData.h"

namespace Hooks::hkGetReferencedObject
{
    namespace
    {
        // Every ID the hook needs, looked up before anything changes: a library made for a new game build can
        // lack IDs that could not be matched, and the game then goes on with its own form-ID lookup.
        [[nodiscard]] bool every_id_present()
        {
            bool present = true;
            for (const auto& routine : GameFacts::kRequiredIDs) {
                if (!REL::find_address(routine.id)) {
                    SFSE::log::error("ID {} ({}) is not in the address library: editor IDs are off for this game build",
                        routine.id, routine.name);
                    present = false;
                }
            }
            return present;
        }
    }

    bool Install()
    {
        // A second install would fill the cut again, removing the working jump, and then find the 64-byte
        // trampoline too small for a second stub: a repeated notification must not end the game.
        static std::atomic<bool> attempted{ false };
        static std::atomic<bool> hooked{ false };
        if (attempted.exchange(true)) {
            if (hooked.load()) {
                SFSE::log::warn("GetReferencedObject is already hooked; ignoring the repeated install");
            }
            return false;
        }

        if (!every_id_present()) {
            return false;
        }
        // Known present now, so neither these nor the routine's own relocation can end the game later.
        ResolveHostRoutines();
        static REL::Relocation<std::uintptr_t> target{ REL::ID(GameFacts::kGetReferencedObjectID) };
        const auto routine = target.address();

        // The stub, its jump stub and their unwind data are complete before the cut changes; the cut then
        // changes in one live write, at a moment when no game thread is inside it.
        const GetReferencedObjectPatch patch(reinterpret_cast<std::uintptr_t>(&LookupReferencedObject),
            routine + kResumeOffset);
        auto& trampoline = SFSE::DefaultTrampoline();
        const auto stub = reinterpret_cast<std::uintptr_t>(trampoline.allocate_code(patch));
        const auto jumpStub = reinterpret_cast<std::uintptr_t>(trampoline.write_jump_stub(stub));

        // Both run in GetReferencedObject's frame: an exception that a game routine below the lookup throws
        // must reach the game's handler above GetReferencedObject as it did before the hook.
        const SFSE::frame_piece_t pieces[] = {
            { stub, kStubSize, kStubPrologSize, kStubStackAlloc },
            { jumpStub, GameFacts::kJumpStubSize, 0, 0 },
        };
        if (!SFSE::register_unwind_in_frame(routine + kCutOffset, pieces) ||
            !trampoline.write_jump_over(routine + kCutOffset, stub, kCutSize)) {
            SFSE::log::error("GetReferencedObject is left as it was: editor IDs are off");
            return false;
        }
        hooked = true;
        SFSE::log::info("Console hook installed in GetReferencedObject at 0x{:X}", routine);
        return true;
    }
}
