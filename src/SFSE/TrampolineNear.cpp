// The trampoline's own block: a free region within rel32 reach of the game's code, found by walking the
// address space with VirtualQuery and reserved with VirtualAlloc.
#include "SFSE/Trampoline.h"

#include <utility>

#include <windows.h>

#include "NearMemory.h"
#include "REL/Module.h"
#include "SFSE/Logger.h"
#include "SFSE/detail/TrampolineSearch.h"
#include "common/Diagnostics.h"

namespace SFSE
{
    namespace
    {
        // Shows the process's real address space to the search, which itself knows only the
        // RegionSource interface.
        class SystemRegions final : public detail::RegionSource
        {
        public:
            explicit SystemRegions(DWORD a_protection) noexcept : protection_(a_protection) {}

            std::optional<detail::region_t> query(std::uint64_t a_address) override
            {
                MEMORY_BASIC_INFORMATION mbi{};
                // A failed query, as for an address above the user range, ends the whole walk,
                // since without a region size there is no next address.
                if (::VirtualQuery(reinterpret_cast<const void*>(a_address), &mbi, sizeof(mbi)) == 0) {
                    log::error("VirtualQuery failed with code: 0x{:08X}", ::GetLastError());
                    return std::nullopt;
                }
                return detail::region_t{ reinterpret_cast<std::uint64_t>(mbi.BaseAddress), mbi.RegionSize,
                    mbi.State == MEM_FREE };
            }

            std::uint64_t reserve(std::uint64_t a_address, std::uint64_t a_size) override
            {
                // The address must be a multiple of the allocation granularity, because
                // VirtualAlloc rounds a reservation down and the block would then start elsewhere
                // than the search worked out.
                auto* block = ::VirtualAlloc(reinterpret_cast<void*>(a_address), static_cast<SIZE_T>(a_size),
                    MEM_COMMIT | MEM_RESERVE, protection_);
                if (!block) {
                    // Only a warning: another thread may have taken the region since the query,
                    // and the walk goes on to the next one.
                    log::warn("VirtualAlloc failed with code: 0x{:08X}", ::GetLastError());
                    return 0;
                }
                return reinterpret_cast<std::uint64_t>(block);
            }

        private:
            DWORD protection_;
        };
        static_assert(sizeof(MEMORY_BASIC_INFORMATION) == 48);

        // The game's executable code: every jump into the default trampoline starts in it.
        std::pair<std::uintptr_t, std::uintptr_t> game_code()
        {
            const auto text = REL::Module::get().segment(REL::Segment::text_exec);
            return { text.address(), text.address() + text.size() };
        }
    }

    void* detail::reserve_near(std::size_t a_size, std::uintptr_t a_first, std::uintptr_t a_last,
        std::uint32_t a_protection)
    {
        SYSTEM_INFO info{};
        ::GetSystemInfo(&info);
        SystemRegions regions{ a_protection };
        // The search gives 0 when nothing fits, which becomes the null pointer that callers test
        // for.
        const auto block = detail::find_near_block(a_size, a_first, a_last, info.dwAllocationGranularity, regions);
        return reinterpret_cast<void*>(block);
    }

    void* Trampoline::do_create(std::size_t a_size, std::uintptr_t a_first, std::uintptr_t a_last)
    {
        // Stubs are both written to and run from this block, hence writable and executable at
        // once.
        return detail::reserve_near(a_size, a_first, a_last, PAGE_EXECUTE_READWRITE);
    }

    // Without a_near the block must be reachable from all of the game's code; with it, only from a
    // jump at that one address, which leaves more places to choose from.
    void Trampoline::create(std::size_t a_size, const void* a_near)
    {
        if (a_size == 0) {
            report_fatal("cannot create a trampoline with a zero size");
        }
        const auto from = reinterpret_cast<std::uintptr_t>(a_near);
        // The range is half-open, so a single address becomes one byte, from 0x5000 to 0x5001.
        const auto [first, last] = a_near ? std::pair{ from, from + 1 } : game_code();
        auto* block = do_create(a_size, first, last);
        if (!block) {
            report_fatal("failed to create trampoline");
        }
        // MEM_RELEASE demands a size of 0 and frees the whole reservation, so the capacity passed
        // to the releaser is not used.
        adopt(block, a_size, [](void* a_memory, std::size_t) { ::VirtualFree(a_memory, 0, MEM_RELEASE); });
    }
}
