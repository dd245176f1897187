#include "hkGetReferencedObject.h"

#include <atomic>

#include "GameFacts.h"
#include "GetReferencedObjectPatch.h"
#include "GetReferencedObjectStub.h"
#include "LookupReferencedObject.h"
#include "REL/Relocation.h"
#include "SFSE/Logger.h"
#include "SFSE/Trampoline.h"

namespace Hooks::hkGetReferencedObject
{
    void Install()
    {
        // A second install would fill the cut again, removing the working jump, and then find the 64-byte
        // trampoline too small for a second stub: a repeated notification must not end the game.
        static std::atomic<bool> installed{ false };
        if (installed.exchange(true)) {
            SFSE::log::warn("GetReferencedObject is already hooked; ignoring the repeated install");
            return;
        }

        static REL::Relocation<std::uintptr_t> target{ REL::ID(GameFacts::kGetReferencedObjectID) };
        const auto routine = target.address();

        // The stub and its jump stub are complete before the cut changes; the cut then changes in one live
        // write, at a moment when no game thread is inside it.
        const GetReferencedObjectPatch patch(reinterpret_cast<std::uintptr_t>(&LookupReferencedObject),
            routine + kResumeOffset);
        auto& trampoline = SFSE::DefaultTrampoline();
        const auto* stub = trampoline.allocate_code(patch);
        if (!trampoline.write_jump_over(routine + kCutOffset, reinterpret_cast<std::uintptr_t>(stub), kCutSize)) {
            SFSE::log::error("GetReferencedObject is left as it was: editor IDs are off");
        }
    }
}
