#pragma once

#include <cstdint>

#include <xbyak/xbyak.h>

namespace Hooks::hkGetReferencedObject
{
    // The generator's buffer is only copied into the trampoline, never run: plain memory, with no protection
    // change that the system could refuse.
    struct PlainMemory : Xbyak::Allocator
    {
        [[nodiscard]] bool useProtect() const override { return false; }
    };

    [[nodiscard]] inline PlainMemory& plain_memory()
    {
        static PlainMemory allocator;
        return allocator;
    }

    // Assembles the stub for the cut in GetReferencedObject: text from RSI into RCX, the callee's home area,
    // the call to the lookup and the jump back behind the cut with the form still in RAX.
    struct GetReferencedObjectPatch : Xbyak::CodeGenerator
    {
        GetReferencedObjectPatch(std::uintptr_t a_lookup, std::uintptr_t a_resume) :
            Xbyak::CodeGenerator(4096, nullptr, &plain_memory())
        {
            Xbyak::Label lookup;
            Xbyak::Label resume;

            mov(rcx, rsi);
            sub(rsp, 0x20);
            call(ptr[rip + lookup]);
            sub(rsp, -0x20);  // releases the home area without looking like an epilogue
            jmp(ptr[rip + resume]);

            L(lookup);
            dq(a_lookup);
            L(resume);
            dq(a_resume);
        }
    };
}
