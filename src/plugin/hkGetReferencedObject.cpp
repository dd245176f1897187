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

        SFSE::protected_fill(routine + kCutOffset, 0x90, kCutSize);

        const GetReferencedObjectPatch patch(reinterpret_cast<std::uintptr_t>(&LookupReferencedObject),
            routine + kResumeOffset);
        auto& trampoline = SFSE::DefaultTrampoline();
        const auto* stub = trampoline.allocate_code(patch);
        (void)trampoline.write_jump(routine + kCutOffset, reinterpret_cast<std::uintptr_t>(stub));
    }
}
