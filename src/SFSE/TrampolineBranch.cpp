// Five-byte jumps written into code, each leading through the trampoline's stub for its destination.
#include "SFSE/Trampoline.h"

#include <cstring>

#include "common/Diagnostics.h"
#include "SFSE/Logger.h"
#include "SFSE/TrampolineCode.h"

namespace SFSE
{
    std::uintptr_t Trampoline::write_jump(std::uintptr_t a_source, std::uintptr_t a_destination)
    {
        detail::branch5_bytes before;
        std::memcpy(before.data(), reinterpret_cast<const void*>(a_source), before.size());
        const auto previous = detail::branch5_target(a_source, before);
        write_5branch(a_source, a_destination);
        return previous;
    }

    void Trampoline::write_5branch(std::uintptr_t a_source, std::uintptr_t a_destination)
    {
        std::byte* stub = nullptr;
        if (const auto it = branch5_stubs.find(a_destination); it != branch5_stubs.end()) {
            stub = it->second;
        } else {
            stub = do_allocate(sizeof(detail::jump_stub_t));
            log_stats();
            branch5_stubs.emplace(a_destination, stub);
        }

        const auto branch = detail::make_branch5(a_source, reinterpret_cast<std::uintptr_t>(stub));
        if (!branch) {
            report_fatal("displacement is out of range");
        }
        protected_write(a_source, branch->data(), branch->size());

        // Trampoline memory is writable: no protection change for the stub.
        const auto code = detail::make_jump_stub(a_destination);
        std::memcpy(stub, code.data(), code.size());
    }
}
