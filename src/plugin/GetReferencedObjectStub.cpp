/*
 * Writes the stub's machine code by hand: fixed instructions, followed by the two addresses they
 * read through RIP.
 */
#include "GetReferencedObjectStub.h"

namespace Hooks::hkGetReferencedObject
{
    namespace
    {
        // Lowest byte first, as x64 reads it: 0x0102 becomes 02 01 and six zeros. Writing single
        // bytes also needs no alignment, and the first address starts at the odd offset 23.
        void put_u64(std::uint8_t* a_out, std::uint64_t a_value) noexcept
        {
            for (std::size_t i = 0; i < 8; ++i) {
                a_out[i] = static_cast<std::uint8_t>(a_value >> (8 * i));
            }
        }
    }

    std::array<std::uint8_t, kStubSize> make_stub_bytes(std::uint64_t a_lookup, std::uint64_t a_resume) noexcept
    {
        // A displacement counts from the end of its instruction: 13 + 10 = 23 for the call, 23 + 8
        // = 31 for the jump.
        constexpr std::array<std::uint8_t, offsetof(StubLayout, lookup)> code{
            0x48, 0x89, 0xF1,                    // mov rcx, rsi
            0x48, 0x83, 0xEC, 0x20,              // sub rsp, 0x20
            0xFF, 0x15, 0x0A, 0x00, 0x00, 0x00,  // call [rip+0x0A]: the quadword at 23
            0x48, 0x83, 0xEC, 0xE0,              // sub rsp, -0x20
            0xFF, 0x25, 0x08, 0x00, 0x00, 0x00,  // jmp [rip+0x08]: the quadword at 31
        };
        std::array<std::uint8_t, kStubSize> bytes{};
        for (std::size_t i = 0; i < code.size(); ++i) {
            bytes[i] = code[i];
        }
        put_u64(bytes.data() + offsetof(StubLayout, lookup), a_lookup);
        put_u64(bytes.data() + offsetof(StubLayout, resume), a_resume);
        return bytes;
    }
}
