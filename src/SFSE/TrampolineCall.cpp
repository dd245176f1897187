// Five-byte calls in code turned into calls of the plug-in's own function, through the trampoline's stub for it.
#include "SFSE/Trampoline.h"

#include <cstring>

#include "SFSE/Logger.h"
#include "SFSE/detail/TrampolineCode.h"
#include "common/Diagnostics.h"

namespace SFSE
{
    std::uintptr_t Trampoline::write_5call(std::uintptr_t a_source, std::uintptr_t a_destination)
    {
        return write_5call_publishing(a_source, a_destination, nullptr, nullptr);
    }

    std::uintptr_t Trampoline::write_5call_publishing(std::uintptr_t a_source, std::uintptr_t a_destination,
        void (*a_publish)(void* a_slot, std::uintptr_t a_target), void* a_slot)
    {
        detail::branch5_bytes before;
        std::memcpy(before.data(), reinterpret_cast<const void*>(a_source), before.size());
        if (before[0] != detail::kCallRel32) {
            // Another instruction's displacement would be taken for the original and called from the hook.
            log::error("write_5call: 0x{:X} holds {:02X} {:02X} {:02X} {:02X} {:02X}, not a call rel32 (E8 and a "
                       "32-bit displacement); its bytes were left as they were",
                a_source, before[0], before[1], before[2], before[3], before[4]);
            return 0;
        }
        const auto previous = detail::branch5_target(a_source, before);

        // The stub is complete before the first byte at the source changes.
        const auto* stub = write_jump_stub(a_destination);
        const auto call = detail::make_call5(a_source, reinterpret_cast<std::uintptr_t>(stub));
        if (!call) {
            report_fatal("displacement is out of range");
        }
        if (a_publish) {
            a_publish(a_slot, previous);
        }
        return write_code_live(a_source, *call) ? previous : 0;
    }
}
