// Five-byte jumps written into code, each leading through the trampoline's stub for its destination.
#include "SFSE/Trampoline.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <windows.h>

#include "SFSE/Logger.h"
#include "SFSE/detail/TrampolineCode.h"
#include "common/Diagnostics.h"

namespace SFSE
{
    // The old target has to be read before the write replaces the displacement. The opcode is not
    // checked, so the result means something only if a_source held a five-byte rel32 branch; 0
    // means the write failed.
    std::uintptr_t Trampoline::write_jump(std::uintptr_t a_source, std::uintptr_t a_destination)
    {
        detail::branch5_bytes before;
        std::memcpy(before.data(), reinterpret_cast<const void*>(a_source), before.size());
        const auto previous = detail::branch5_target(a_source, before);
        return write_5branch(a_source, a_destination) ? previous : 0;
    }

    std::byte* Trampoline::write_jump_stub(std::uintptr_t a_destination)
    {
        std::byte* stub = nullptr;
        // One stub serves every jump or call to the same destination, so a second hook leading
        // there takes no more trampoline room.
        if (const auto it = branch5_stubs.find(a_destination); it != branch5_stubs.end()) {
            stub = it->second;
        } else {
            stub = do_allocate(sizeof(detail::jump_stub_t));
            log_stats();
            branch5_stubs.emplace(a_destination, stub);
        }
        // Trampoline memory is writable: no protection change for the stub.
        const auto code = detail::make_jump_stub(a_destination);
        std::memcpy(stub, code.data(), code.size());
        ::FlushInstructionCache(::GetCurrentProcess(), stub, code.size());
        return stub;
    }

    bool Trampoline::write_5branch(std::uintptr_t a_source, std::uintptr_t a_destination)
    {
        return write_jump_over(a_source, a_destination, sizeof(detail::branch5_t));
    }

    // a_cut is the length of the whole instructions the jump replaces. On false the source is
    // unchanged, but the stub stays allocated and is found again by a later attempt.
    bool Trampoline::write_jump_over(std::uintptr_t a_source, std::uintptr_t a_destination, std::size_t a_cut)
    {
        // The stub is complete before the first byte at the source changes.
        const auto* stub = write_jump_stub(a_destination);
        const auto branch = detail::make_branch5(a_source, reinterpret_cast<std::uintptr_t>(stub));
        if (!branch) {
            report_fatal("displacement is out of range");
        }

        // Bytes of the cut beyond the jump become nops, so no tail of an old instruction is left:
        // a cut of 7 gives the five jump bytes and two 0x90. A cut below 5 still gets the full
        // jump.
        std::vector<std::uint8_t> code(std::max(a_cut, branch->size()), 0x90);
        std::copy(branch->begin(), branch->end(), code.begin());
        return write_code_live(a_source, code);
    }
}
