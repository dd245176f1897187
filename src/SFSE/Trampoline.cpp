// The trampoline object: owning or borrowing its block, bump allocation and the usage line.
#include "SFSE/Trampoline.h"

#include <cstring>
#include <utility>

#include "SFSE/API.h"
#include "SFSE/Logger.h"
#include "common/Diagnostics.h"

namespace SFSE
{
    namespace
    {
        // The error line before the fatal report on a request larger than the rest: the report's own text says
        // only that a request failed, not what gives the trampoline its room.
        void log_allocation_failure(const Trampoline& a_trampoline, std::size_t a_size)
        {
            // The default trampoline is told apart by its address, because the advice differs: its
            // room comes from ReserveTrampoline, that of others from create or adopt.
            const bool isDefault = &a_trampoline == &DefaultTrampoline();
            const auto* plural = a_size == 1 ? "" : "s";
            // Having no block is reported apart from being full: a free count of 0 of 0 would not
            // show that the set-up step is missing.
            if (!a_trampoline.get_memory()) {
                log::error("{}: asked for {} byte{}, and it has no block: {}", a_trampoline.get_name(), a_size, plural,
                    isDefault ? "SFSE::ReserveTrampoline(bytes), after SFSE::Init in SFSEPlugin_Load, gives the "
                                "trampoline its block"
                              : "create or adopt gives the trampoline its block");
                return;
            }
            log::error("{}: asked for {} byte{}, {} of its {} free: {} (14 bytes for each jump destination, plus the "
                       "code copied in)",
                a_trampoline.get_name(), a_size, plural, a_trampoline.free_size(), a_trampoline.get_capacity(),
                isDefault ? "SFSE::ReserveTrampoline gives the trampoline its block; reserve what every hook needs"
                          : "create or adopt gives the trampoline its block; make it as large as every hook needs");
        }
    }

    // Starts afresh on a block that must be writable for a_size bytes. With an empty releaser the
    // block is only borrowed and release_memory leaves it alone; otherwise the releaser gets it
    // back together with its capacity.
    void Trampoline::adopt(void* a_memory, std::size_t a_size, releaser_type a_releaser)
    {
        if (a_memory) {
            std::memset(a_memory, 0xCC, a_size);  // int3: a stray jump into unused space stops at once
        }
        // The old block goes before the new releaser is stored; in the other order release_memory
        // would hand the old block to the new releaser.
        release_memory();
        releaser = std::move(a_releaser);
        memory = static_cast<std::byte*>(a_memory);
        capacity = a_size;
        used = 0;
        log_stats();
    }

    void Trampoline::release_memory()
    {
        if (memory && releaser) {
            releaser(memory, capacity);
        }
        // branch5_stubs holds pointers into the block just given up; if they stayed,
        // write_jump_stub would reuse addresses the trampoline no longer has.
        branch5_stubs.clear();
        branch6_stubs.clear();
        memory = nullptr;
        capacity = 0;
        used = 0;
    }

    std::byte* Trampoline::do_allocate(std::size_t a_size)
    {
        // Comparing with what is left, rather than adding to used, keeps a huge a_size from
        // wrapping round. It relies on used staying at or below capacity. With 100 of 128 bytes
        // used, 28 still fit and 29 are fatal.
        if (a_size > capacity - used) {
            log_allocation_failure(*this, a_size);
            report_fatal("Failed to handle allocation request");
        }
        // Pieces lie back to back with no alignment padding, so a caller that needs alignment has
        // to allow for it in its sizes.
        auto* result = memory + used;
        used += a_size;
        return result;
    }

    void* Trampoline::allocate(std::size_t a_size)
    {
        auto* result = do_allocate(a_size);
        log_stats();
        return result;
    }

    void* Trampoline::allocate_code(std::span<const std::byte> a_code)
    {
        auto* result = allocate(a_code.size());
        // An empty span takes no room and still gets the current position; the copy is skipped
        // because data() may then be null.
        if (!a_code.empty()) {
            std::memcpy(result, a_code.data(), a_code.size());
        }
        return result;
    }

    void Trampoline::log_stats() const
    {
        // 7 of 112 bytes give 6.25, which the width of 5 in the format pads to 06.25%.
        const auto percent = static_cast<double>(used) / static_cast<double>(capacity) * 100.0;
        log::debug("{} => {}B / {}B ({:05.2f}%)", name, used, capacity, percent);
    }

    Trampoline& DefaultTrampoline()
    {
        // Built on the first call, so it does not depend on the order in which static objects of
        // different source files are initialised.
        static Trampoline trampoline{ "Default Trampoline" };
        return trampoline;
    }

    void ReserveTrampoline(std::size_t a_size)
    {
        auto& trampoline = DefaultTrampoline();
        const auto* intfc = GetTrampolineInterface();
        if (intfc) {
            if (auto* block = intfc->AllocateFromBranchPool(GetPluginHandle(), a_size)) {
                trampoline.adopt(block, a_size);  // the host's pool keeps it: no releaser
                log::info("Trampoline: {} bytes at 0x{:X} from the extender's branch pool", a_size,
                    reinterpret_cast<std::uintptr_t>(block));
                return;
            }
        }
        trampoline.create(a_size);
        // Without SFSE::Init the extender was never asked for its interfaces, so nothing is known of its pool.
        const auto* why = intfc                          ? "the extender's branch pool gave none"
                          : HostState::get().initialised ? "the extender offers no branch pool"
                                                         : "SFSE::Init has not run, so the extender was not asked";
        log::info("Trampoline: {} bytes at 0x{:X} in a block of its own ({})", trampoline.get_capacity(),
            reinterpret_cast<std::uintptr_t>(trampoline.get_memory()), why);
    }
}
