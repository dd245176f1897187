/*
 * Turns the live bytes of a patched routine, and of the code its jump leads to, into lines of
 * text. describe_patch compares the cut with the original bytes and decodes a near jump.
 * describe_trampoline follows that same jump through two hops, first to the jump stub and then to
 * the generated stub. Both target addresses come out of patched code, so each passes is_readable
 * before its bytes are read. When the chain breaks, the lines gathered so far are returned with
 * the reason as the last one.
 */
#include "PatchView.h"

#include <algorithm>
#include <cstring>

#include <windows.h>
#include <fmt/format.h>

#include "GameFacts.h"

namespace sandbox
{
    namespace
    {
        constexpr std::size_t kJumpStubSize = GameFacts::kJumpStubSize;   // FF 25 00000000, then the 8-byte target
        constexpr std::size_t kGeneratedStubSize = GameFacts::kStubSize;  // what the hook generates

        // True when [a_address, a_address + a_size) is committed, readable memory.
        bool is_readable(std::uintptr_t a_address, std::size_t a_size, MEMORY_BASIC_INFORMATION& a_info)
        {
            // On success a_info describes the region around the address, and callers hand it on to
            // owner_of.
            if (::VirtualQuery(reinterpret_cast<const void*>(a_address), &a_info, sizeof(a_info)) == 0) {
                return false;
            }
            // PAGE_EXECUTE and PAGE_NOACCESS are not in the mask, so such pages count as
            // unreadable.
            constexpr DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE |
                                       PAGE_EXECUTE_WRITECOPY | PAGE_WRITECOPY;
            // The whole range must lie in the one region VirtualQuery reported, even if the next
            // region is readable too. With a region from 0x10000 to 0x11000, 14 bytes at 0x10FF2
            // end exactly at 0x11000 and pass, while 14 bytes at 0x10FF3 do not.
            const auto regionEnd = reinterpret_cast<std::uintptr_t>(a_info.BaseAddress) + a_info.RegionSize;
            return a_info.State == MEM_COMMIT && (a_info.Protect & readable) != 0 && a_address + a_size <= regionEnd;
        }

        // Names the memory that holds a_address, trying the pool first, then the main executable,
        // and putting whatever remains down to the plug-in. a_info must come from an is_readable
        // call for the same address.
        std::string owner_of(std::uintptr_t a_address, const MEMORY_BASIC_INFORMATION& a_info,
            const Extender& a_extender)
        {
            const auto pool = a_extender.pool_base();
            if (pool != 0 && a_address >= pool && a_address < pool + a_extender.pool_capacity()) {
                return fmt::format("the extender's branch pool at 0x{:X}", pool);
            }
            const auto base = reinterpret_cast<std::uintptr_t>(a_info.AllocationBase);
            // A module handle is the image's load address, which is also the allocation base of
            // its pages, so one comparison covers every section.
            if (base == reinterpret_cast<std::uintptr_t>(::GetModuleHandleW(nullptr))) {
                return "the game's own image";
            }
            return fmt::format("a block of the plug-in's own at 0x{:X}", base);
        }

        // Copies instead of casting the pointer, because the value may be unaligned: a jump stub
        // keeps its target at byte 6.
        std::uint64_t read_u64(const std::uint8_t* a_bytes)
        {
            std::uint64_t value = 0;
            std::memcpy(&value, a_bytes, sizeof(value));
            return value;
        }

        // The value is signed, so a jump displacement can lead backwards as well as forwards.
        std::int32_t read_i32(const std::uint8_t* a_bytes)
        {
            std::int32_t value = 0;
            std::memcpy(&value, a_bytes, sizeof(value));
            return value;
        }
    }

    std::string make_hex(const std::uint8_t* a_bytes, std::size_t a_size)
    {
        std::string text;
        for (std::size_t i = 0; i < a_size; ++i) {
            text += fmt::format("{}{:02X}", i == 0 ? "" : " ", a_bytes[i]);
        }
        return text;
    }

    std::vector<std::string> describe_patch(const RoutineView& a_routine)
    {
        // An empty cut has to leave here, as the last byte's number below is worked out with
        // cutSize - 1.
        if (!a_routine.code || a_routine.cutSize == 0) {
            return { "patch: the stand-in game has no GetReferencedObject" };
        }
        const auto* cut = a_routine.code + a_routine.cutOffset;
        std::vector<std::string> lines;
        // Both ends are inclusive: an offset of 16 and a size of 20 print as "bytes 16 to 35".
        lines.push_back(fmt::format(
            "patch: GetReferencedObject at 0x{:X}, bytes {} to {}:", reinterpret_cast<std::uintptr_t>(a_routine.code),
            a_routine.cutOffset, a_routine.cutOffset + a_routine.cutSize - 1));
        for (std::size_t row = 0; row < a_routine.cutSize; row += 16) {
            lines.push_back("  " + make_hex(cut + row, std::min<std::size_t>(16, a_routine.cutSize - row)));
        }
        // The sizes are compared first because std::equal reads as many bytes from the cut as the
        // original holds.
        if (a_routine.original.size() == a_routine.cutSize &&
            std::equal(a_routine.original.begin(), a_routine.original.end(), cut)) {
            lines.push_back("patch: as the game shipped them (not patched)");
            return lines;
        }
        const bool nopsAfter = std::all_of(cut + 5, cut + a_routine.cutSize, [](std::uint8_t b) { return b == 0x90; });
        if (cut[0] == 0xE9 && nopsAfter) {
            // The displacement counts from the end of the five-byte jump. E9 FB 0F 00 00 at 0x1000
            // gives 0x1005 + 0xFFB = 0x2000.
            const auto target = reinterpret_cast<std::uintptr_t>(cut + 5) +
                                static_cast<std::intptr_t>(read_i32(cut + 1));
            lines.push_back(fmt::format("patch: jump to 0x{:X}, then {} bytes of 0x90", target, a_routine.cutSize - 5));
        } else {
            lines.push_back("patch: changed, but not into a jump followed by 0x90 fill");
        }
        return lines;
    }

    std::vector<std::string> describe_trampoline(const RoutineView& a_routine, const Extender& a_extender)
    {
        std::vector<std::string> lines;
        if (a_extender.pool_capacity() == 0) {
            lines.push_back("trampoline: the extender's branch pool has given out nothing");
        } else {
            lines.push_back(fmt::format("trampoline: the extender's branch pool has given out {} of {} bytes",
                a_extender.pool_used(), a_extender.pool_capacity()));
        }
        // A near jump takes five bytes, one for the opcode and four for the displacement, so a
        // shorter cut cannot hold one.
        if (!a_routine.code || a_routine.cutSize < 5) {
            return lines;
        }
        const auto* cut = a_routine.code + a_routine.cutOffset;
        // Only the opcode is tested here, so a jump is followed even where describe_patch finds
        // something other than 0x90 after it.
        if (cut[0] != 0xE9) {
            lines.push_back("trampoline: the cut holds no jump, so no trampoline code is in use");
            return lines;
        }
        const auto jumpStub = reinterpret_cast<std::uintptr_t>(cut + 5) + static_cast<std::intptr_t>(read_i32(cut + 1));
        MEMORY_BASIC_INFORMATION info{};
        if (!is_readable(jumpStub, kJumpStubSize, info)) {
            lines.push_back(fmt::format("trampoline: the jump leads to 0x{:X}, which is not readable", jumpStub));
            return lines;
        }
        const auto* stub = reinterpret_cast<const std::uint8_t*>(jumpStub);
        lines.push_back(
            fmt::format("trampoline: jump stub at 0x{:X} in {}:", jumpStub, owner_of(jumpStub, info, a_extender)));
        lines.push_back("  " + make_hex(stub, kJumpStubSize));
        // FF 25 with a zero displacement jumps through the eight bytes right after the
        // instruction, which is why the target is read at stub + 6.
        constexpr std::uint8_t absoluteJump[] = { 0xFF, 0x25, 0x00, 0x00, 0x00, 0x00 };
        if (std::memcmp(stub, absoluteJump, sizeof(absoluteJump)) != 0) {
            lines.push_back("trampoline: that is not an absolute jump (FF 25 00000000)");
            return lines;
        }
        const auto generated = static_cast<std::uintptr_t>(read_u64(stub + sizeof(absoluteJump)));
        // This overwrites info with the generated stub's region, so the jump stub's owner has to
        // be named before this call.
        if (!is_readable(generated, kGeneratedStubSize, info)) {
            lines.push_back(fmt::format("trampoline: the jump stub leads to 0x{:X}, which is not readable", generated));
            return lines;
        }
        lines.push_back(fmt::format("trampoline: generated stub at 0x{:X} in {}:", generated,
            owner_of(generated, info, a_extender)));
        const auto* code = reinterpret_cast<const std::uint8_t*>(generated);
        for (std::size_t row = 0; row < kGeneratedStubSize; row += 16) {
            lines.push_back("  " + make_hex(code + row, std::min<std::size_t>(16, kGeneratedStubSize - row)));
        }
        return lines;
    }
}
