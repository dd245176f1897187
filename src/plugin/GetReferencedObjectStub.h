#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "GameFacts.h"

namespace Hooks::hkGetReferencedObject
{
    using GameFacts::kCutOffset;
    using GameFacts::kCutSize;
    using GameFacts::kResumeOffset;

    // The stub the cut jumps to. It refers only to its own bytes, so it runs wherever it is copied.
#pragma pack(push, 1)
    struct StubLayout
    {
        std::uint8_t moveTextToRcx[3];    // mov rcx, rsi
        std::uint8_t reserveHomeArea[4];  // sub rsp, 0x20
        std::uint8_t callLookup[6];       // call qword ptr [rip+0x0A] -> lookup
        std::uint8_t releaseHomeArea[4];  // sub rsp, -0x20: not an epilogue to the unwinder (see below)
        std::uint8_t jumpBack[6];         // jmp qword ptr [rip+0x08] -> resume
        std::uint64_t lookup;             // LookupReferencedObject
        std::uint64_t resume;             // GetReferencedObject + kResumeOffset
    };
#pragma pack(pop)
    static_assert(sizeof(StubLayout) == GameFacts::kStubSize);
    static_assert(offsetof(StubLayout, reserveHomeArea) == 3);
    static_assert(offsetof(StubLayout, callLookup) == 7);
    static_assert(offsetof(StubLayout, releaseHomeArea) == 13);
    static_assert(offsetof(StubLayout, jumpBack) == 17);
    static_assert(offsetof(StubLayout, lookup) == 23);
    static_assert(offsetof(StubLayout, resume) == 31);

    inline constexpr std::size_t kStubSize = sizeof(StubLayout);

    // The home area is released by subtracting -0x20, not by adding 0x20. The Windows x64 unwinder reads the
    // code at a frame's return address, and "add rsp, n" followed by a jump through memory is an epilogue to it:
    // unwinding the stub's frame while the lookup runs would then pop a return address from the game's own
    // frame instead of applying the stub's unwind data. The subtraction leaves RSP the same, is as long, and is
    // no epilogue; only the carry flag differs, and nothing behind the cut reads the flags.
    //
    // The stub's frame as its unwind data describes it: the home area it reserves, and where that prologue
    // ends (the call behind it is the only place the stub can be below another frame).
    inline constexpr std::uint32_t kStubStackAlloc = 0x20;
    inline constexpr std::uint8_t kStubPrologSize = offsetof(StubLayout, callLookup);

    // The stub's bytes for a lookup function and a resume address; what the generator must assemble.
    [[nodiscard]] std::array<std::uint8_t, kStubSize> make_stub_bytes(std::uint64_t a_lookup,
        std::uint64_t a_resume) noexcept;
}
