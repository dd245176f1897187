#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "GetReferencedObjectPatch.h"
#include "GetReferencedObjectStub.h"

namespace
{
    using namespace Hooks::hkGetReferencedObject;

    struct AddressPair
    {
        std::uint64_t lookup;
        std::uint64_t resume;
    };

    const std::vector<AddressPair> kPairs{
        { 0x0000'7FF6'1234'5678, 0x0000'7FF6'89AB'CDEF },
        { 0, 0 },
        { 0xFFFF'FFFF'FFFF'FFFF, 0x0102'0304'0506'0708 },
        { 0x0000'0001'4000'117C, 0x0000'0001'4000'1000 },
    };

    std::array<std::uint8_t, 8> little_endian(std::uint64_t a_value)
    {
        std::array<std::uint8_t, 8> bytes{};
        for (std::size_t i = 0; i < 8; ++i) {
            bytes[i] = static_cast<std::uint8_t>(a_value >> (8 * i));
        }
        return bytes;
    }

    TEST(GetReferencedObjectStub, BytesFollowTheListing)
    {
        const std::array<std::uint8_t, 23> code{ 0x48, 0x89, 0xF1, 0x48, 0x83, 0xEC, 0x20, 0xFF, 0x15, 0x0A, 0x00, 0x00,
            0x00, 0x48, 0x83, 0xEC, 0xE0, 0xFF, 0x25, 0x08, 0x00, 0x00, 0x00 };
        for (const auto& pair : kPairs) {
            const auto bytes = make_stub_bytes(pair.lookup, pair.resume);
            std::vector<std::uint8_t> expected(code.begin(), code.end());
            const auto lookup = little_endian(pair.lookup);
            const auto resume = little_endian(pair.resume);
            expected.insert(expected.end(), lookup.begin(), lookup.end());
            expected.insert(expected.end(), resume.begin(), resume.end());
            EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), expected) << std::hex << pair.lookup;
        }
    }

    TEST(GetReferencedObjectPatch, AssemblesTheSameBytes)
    {
        for (const auto& pair : kPairs) {
            const GetReferencedObjectPatch patch(pair.lookup, pair.resume);
            ASSERT_EQ(patch.getSize(), kStubSize);
            const auto expected = make_stub_bytes(pair.lookup, pair.resume);
            EXPECT_EQ(std::memcmp(patch.getCode(), expected.data(), kStubSize), 0) << std::hex << pair.lookup;
        }
    }

    // Whether the Windows x64 unwinder takes code at a_pc for an epilogue, which it then emulates instead of
    // applying the frame's unwind data: an optional "add rsp, imm8/imm32", any pops, then a return or a jump
    // that leaves the routine (a direct one, or one through memory such as "jmp [rip+n]"). "lea rsp, [reg+n]"
    // counts only with a frame register, which the stub has not.
    bool unwinder_sees_epilogue(std::span<const std::uint8_t> a_code, std::size_t a_pc)
    {
        auto at = [&](std::size_t a_i) -> unsigned { return a_pc + a_i < a_code.size() ? a_code[a_pc + a_i] : 0xCC; };
        if (at(0) == 0x48 && at(1) == 0x83 && at(2) == 0xC4) {
            a_pc += 4;
        } else if (at(0) == 0x48 && at(1) == 0x81 && at(2) == 0xC4) {
            a_pc += 7;
        }
        for (;;) {
            if (at(0) >= 0x58 && at(0) <= 0x5F) {
                a_pc += 1;
            } else if (at(0) == 0x41 && at(1) >= 0x58 && at(1) <= 0x5F) {
                a_pc += 2;
            } else {
                break;
            }
        }
        const auto rex = (at(0) & 0xF0) == 0x40 ? 1u : 0u;
        return at(0) == 0xC3 || at(0) == 0xC2 || (at(0) == 0xF3 && at(1) == 0xC3) || at(0) == 0xE9 || at(0) == 0xEB ||
               (at(rex) == 0xFF && (at(rex + 1) & 0x38) == 0x20 && (at(rex + 1) & 0xC0) == 0x00);
    }

    // While the lookup runs, the stub's frame is unwound from the call's return address: code there that the
    // unwinder took for an epilogue would make it pop the game's stack as a return address.
    TEST(GetReferencedObjectStub, ItsReturnAddressIsNoEpilogueToTheUnwinder)
    {
        const auto stub = make_stub_bytes(0x0000'7FF6'1234'5678, 0x0000'7FF6'89AB'CDEF);
        const std::size_t return_address = offsetof(StubLayout, releaseHomeArea);
        EXPECT_FALSE(unwinder_sees_epilogue(stub, return_address));

        // The same stub releasing its home area with "add rsp, 0x20" would be one, as would a bare jump back.
        auto with_add = stub;
        const std::uint8_t add[] = { 0x48, 0x83, 0xC4, 0x20 };
        std::copy(std::begin(add), std::end(add), with_add.begin() + return_address);
        EXPECT_TRUE(unwinder_sees_epilogue(with_add, return_address));
        EXPECT_TRUE(unwinder_sees_epilogue(stub, offsetof(StubLayout, jumpBack)));
    }
}
