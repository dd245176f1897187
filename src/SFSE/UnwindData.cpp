// Unwind data for generated code: the pieces' own prologues, chained to a copy of the unwind data of the
// routine whose frame they run in, registered as a function table of the process.
#include "SFSE/UnwindData.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <windows.h>

#include "NearMemory.h"
#include "SFSE/Logger.h"
#include "SFSE/detail/UnwindCode.h"

namespace SFSE
{
    namespace
    {
        constexpr std::size_t kMaxChain = 8;  // a routine's unwind data is a chain of one, rarely two, entries
        constexpr std::uint8_t kHandlerFlags =
            (detail::kUnwindFlagExceptionHandler | detail::kUnwindFlagTerminationHandler) << 3;

        // The routine's UNWIND_INFO blocks from the one covering a_pc along its chain, each up to its codes' end.
        [[nodiscard]] bool read_routine_chain(std::uintptr_t a_pc, std::vector<std::span<const std::uint8_t>>& a_chain)
        {
            DWORD64 imageBase = 0;
            const auto* entry = ::RtlLookupFunctionEntry(a_pc, &imageBase, nullptr);
            if (!entry) {
                log::error("no unwind data for the code at 0x{:X}", a_pc);
                return false;
            }
            while (a_chain.size() < kMaxChain) {
                const auto* info = reinterpret_cast<const std::uint8_t*>(imageBase + entry->UnwindData);
                const auto end = detail::unwind_info_codes_end({ info, 4 + 2 * 256 });
                if (!end) {
                    log::error("unwind data of an unknown version for the code at 0x{:X}", a_pc);
                    return false;
                }
                a_chain.emplace_back(info, *end);
                if (((info[0] >> 3) & detail::kUnwindFlagChainInfo) == 0) {
                    return true;
                }
                entry = reinterpret_cast<const RUNTIME_FUNCTION*>(info + *end);
            }
            log::error("unwind data chained too deep for the code at 0x{:X}", a_pc);
            return false;
        }
    }

    bool register_unwind_in_frame(std::uintptr_t a_routinePc, std::span<const frame_piece_t> a_pieces)
    {
        if (a_pieces.empty()) {
            return true;
        }
        std::vector<std::span<const std::uint8_t>> chain;
        if (!read_routine_chain(a_routinePc, chain)) {
            return false;
        }

        std::vector<frame_piece_t> pieces(a_pieces.begin(), a_pieces.end());
        std::sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) { return a.begin < b.begin; });
        const auto first = pieces.front().begin;
        const auto last = std::max_element(pieces.begin(), pieces.end(),
            [](const auto& a, const auto& b) { return a.begin + a.size < b.begin + b.size; });
        const auto piecesEnd = last->begin + last->size;

        // The pieces' own data, made once the chain's place is known; sizes first.
        std::vector<std::vector<std::uint8_t>> infos;
        constexpr detail::runtime_function_t kPlaceholder{};
        for (const auto& piece : pieces) {
            auto info = detail::make_chained_unwind_info(piece.prologSize, piece.stackAlloc, kPlaceholder);
            if (!info) {
                log::error("no unwind code for a stack allocation of {} bytes", piece.stackAlloc);
                return false;
            }
            infos.push_back(std::move(*info));
        }

        // Layout: the function table, the pieces' data, then the copy of the routine's chain (each link but the
        // last followed by its chained entry). Every offset keeps 4-byte alignment.
        const auto tableSize = pieces.size() * sizeof(detail::runtime_function_t);
        std::size_t size = tableSize;
        std::vector<std::size_t> infoAt;
        for (const auto& info : infos) {
            infoAt.push_back(size);
            size += info.size();
        }
        std::vector<std::size_t> chainAt;
        for (std::size_t i = 0; i < chain.size(); ++i) {
            chainAt.push_back(size);
            size += chain[i].size() + (i + 1 < chain.size() ? sizeof(detail::runtime_function_t) : 0);
        }

        auto* block = static_cast<std::uint8_t*>(detail::reserve_near(size, first, piecesEnd, PAGE_READWRITE));
        if (!block) {
            log::error("no memory for unwind data near 0x{:X}", first);
            return false;
        }
        const auto blockAddress = reinterpret_cast<std::uintptr_t>(block);
        const auto base = std::min(blockAddress, first);
        if (std::max(blockAddress + size, piecesEnd) - base > 0xFFFF'FFFFu) {
            log::error("unwind data at 0x{:X} is out of reach of the code at 0x{:X}", blockAddress, first);
            ::VirtualFree(block, 0, MEM_RELEASE);
            return false;
        }
        const auto rva = [&](std::uintptr_t a_address) { return static_cast<std::uint32_t>(a_address - base); };
        const auto rva_at = [&](std::size_t a_offset) { return rva(blockAddress + a_offset); };
        // Chained entries name a range above every piece, so no piece's address counts as inside the routine's
        // prologue: the routine's whole frame is undone.
        const auto beyond = rva(piecesEnd);

        for (std::size_t i = 0; i < chain.size(); ++i) {
            auto* copy = block + chainAt[i];
            std::memcpy(copy, chain[i].data(), chain[i].size());
            copy[0] = static_cast<std::uint8_t>(copy[0] & ~kHandlerFlags);  // the routine's handlers stay its own
            if (i + 1 < chain.size()) {
                const detail::runtime_function_t next{ beyond, beyond, rva_at(chainAt[i + 1]) };
                std::memcpy(copy + chain[i].size(), &next, sizeof(next));
            }
        }
        const detail::runtime_function_t toRoutine{ beyond, beyond, rva_at(chainAt.front()) };
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            auto& info = infos[i];
            std::memcpy(info.data() + info.size() - sizeof(toRoutine), &toRoutine, sizeof(toRoutine));
            std::memcpy(block + infoAt[i], info.data(), info.size());
            const detail::runtime_function_t entry{ rva(pieces[i].begin), rva(pieces[i].begin + pieces[i].size),
                rva_at(infoAt[i]) };
            std::memcpy(block + i * sizeof(entry), &entry, sizeof(entry));
        }

        DWORD old = 0;
        (void)::VirtualProtect(block, size, PAGE_READONLY, &old);  // read-only is enough; failing it changes nothing
        if (!::RtlAddFunctionTable(reinterpret_cast<RUNTIME_FUNCTION*>(block), static_cast<DWORD>(pieces.size()),
                base)) {
            log::error("RtlAddFunctionTable refused the unwind data at 0x{:X}", blockAddress);
            ::VirtualFree(block, 0, MEM_RELEASE);
            return false;
        }
        return true;
    }
}
