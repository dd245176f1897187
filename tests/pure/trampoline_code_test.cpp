/*
 * Checks the encoding of x86-64 jumps and calls as pure arithmetic on addresses and bytes; nothing
 * is executed or patched. rel32_displacement decides whether a target is in reach, make_branch5
 * and make_call5 turn that into five bytes, branch5_target reads them back, and make_jump_stub
 * covers targets at any distance.
 */
#include <gtest/gtest.h>

#include "SFSE/detail/TrampolineCode.h"

namespace
{
    using namespace SFSE::detail;

    TEST(Rel32, SignedRangeLimits)
    {
        // Displacements count from the address after the instruction, not from its start.
        constexpr std::uint64_t next = 0x1'4000'0000;
        struct Case
        {
            std::uint64_t target;
            // Empty means out of reach, which differs from a present 0, the displacement to the
            // next instruction.
            std::optional<std::int32_t> displacement;
        };
        // clang-format off
        const Case cases[] = {
            { next, 0 },
            { next + 2147483647ull, 2147483647 },
            { next - 2147483648ull, -2147483647 - 1 },
            { next + 2147483648ull, std::nullopt },
            { next - 2147483649ull, std::nullopt },
            { next + 0x1'0000'0000ull, std::nullopt },  // would look like 0 if cut to 32 bits
        };
        // clang-format on
        for (const auto& c : cases) {
            EXPECT_EQ(rel32_displacement(next, c.target), c.displacement) << std::hex << c.target;
        }
        // across the top of the address space the distance is still the short way round
        EXPECT_EQ(rel32_displacement(0xFFFF'FFFF'FFFF'FFF0, 0x10), 0x20);
        // The difference is taken modulo 2^64 and then read as signed: 0x10 -
        // 0xFFFF'FFFF'FFFF'FFF0 wraps to 0x20, and the opposite way gives -0x20.
        EXPECT_EQ(rel32_displacement(0x10, 0xFFFF'FFFF'FFFF'FFF0), -0x20);
    }

    TEST(Branch5, JumpAndCallBytesAndReach)
    {
        constexpr std::uint64_t source = 0x1'4000'1000;
        struct Case
        {
            std::uint64_t target;
            std::optional<branch5_bytes> bytes;
        };
        // The instruction is 5 bytes long, so the first row stores 0x1'4000'2000 - 0x1'4000'1005 =
        // 0xFFB, low byte first, and a jump to its own start stores -5.
        const Case cases[] = {
            { 0x1'4000'2000, branch5_bytes{ 0xE9, 0xFB, 0x0F, 0x00, 0x00 } },
            { source, branch5_bytes{ 0xE9, 0xFB, 0xFF, 0xFF, 0xFF } },
            { source + 5 + 2147483647ull, branch5_bytes{ 0xE9, 0xFF, 0xFF, 0xFF, 0x7F } },
            { source + 5 - 2147483648ull, branch5_bytes{ 0xE9, 0x00, 0x00, 0x00, 0x80 } },
            { source + 5 + 2147483648ull, std::nullopt },
            { source + 5 - 2147483649ull, std::nullopt },
        };
        for (const auto& c : cases) {
            EXPECT_EQ(make_branch5(source, c.target), c.bytes) << std::hex << c.target;
            // a call has the same reach and displacement, under its own opcode
            auto call = c.bytes;
            if (call) {
                (*call)[0] = 0xE8;
            }
            EXPECT_EQ(make_call5(source, c.target), call) << std::hex << c.target;
        }
    }

    TEST(JumpStub, AbsoluteJumpThroughTheFollowingEightBytes)
    {
        EXPECT_EQ(make_jump_stub(0x0123'4567'89AB'CDEF),
            (jump_stub_bytes{ 0xFF, 0x25, 0, 0, 0, 0, 0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01 }));
        // The bytes left out of the initializer are zero, so this compares the full stub with a
        // zero address.
        EXPECT_EQ(make_jump_stub(0), (jump_stub_bytes{ 0xFF, 0x25 }));
    }

    TEST(Branch5, PreviousTargetReadsTheDisplacementWhateverTheOpcode)
    {
        constexpr std::uint64_t source = 0x1'4000'1000;
        struct Case
        {
            const char* what;
            branch5_bytes bytes;
            std::uint64_t target;
        };
        // The four bytes after the opcode are read as a signed number even when they are no
        // displacement: 0x90909090 is -0x6F6F6F70.
        const Case cases[] = {
            { "jump to itself", { 0xE9, 0xFB, 0xFF, 0xFF, 0xFF }, source },
            { "no-operations", { 0x90, 0x90, 0x90, 0x90, 0x90 }, source + 5 - 0x6F6F'6F70 },
            { "a call", { 0xE8, 0x10, 0x00, 0x00, 0x00 }, source + 0x15 },
            { "farthest forward", { 0xE9, 0xFF, 0xFF, 0xFF, 0x7F }, source + 5 + 0x7FFF'FFFF },
        };
        for (const auto& c : cases) {
            EXPECT_EQ(branch5_target(source, c.bytes), c.target) << c.what;
        }
        // a written jump leads back to its target
        const auto written = make_branch5(source, 0x1'2345'6789);
        // Must stop the test on failure, because the next line dereferences the optional.
        ASSERT_TRUE(written);
        EXPECT_EQ(branch5_target(source, *written), 0x1'2345'6789u);
    }
}
