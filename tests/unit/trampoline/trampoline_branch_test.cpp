// Jumps written into real code of this process, through a trampoline found by the real code search.
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "SFSE/Trampoline.h"
#include "TrampolineTestSupport.h"

namespace
{
    using namespace trampoline_test;

    // Builds the 14 bytes expected of a stub: a six-byte jmp through the quadword right behind it
    // (displacement 0), then the destination in little-endian order. For 0x1234 that is FF 25 00
    // 00 00 00 34 12 followed by six zeros.
    std::vector<std::uint8_t> stub_bytes(std::uintptr_t a_destination)
    {
        std::vector<std::uint8_t> bytes{ 0xFF, 0x25, 0, 0, 0, 0 };
        for (int i = 0; i < 8; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(a_destination >> (8 * i)));
        }
        return bytes;
    }

    // Decodes the rel32 after the opcode byte at a_source, counted from the end of the five-byte
    // instruction. The opcode itself is not checked, so it gives a number for bytes that are no
    // jump, too.
    std::uintptr_t jump_target(std::uintptr_t a_source)
    {
        std::int32_t displacement = 0;
        // Copied rather than dereferenced, since the displacement can lie at an unaligned address.
        std::memcpy(&displacement, reinterpret_cast<const void*>(a_source + 1), 4);
        // Widening through int64_t keeps the sign, so a negative displacement wraps to an address
        // below the source.
        return a_source + 5 + static_cast<std::uintptr_t>(static_cast<std::int64_t>(displacement));
    }

    TEST(TrampolineSearchUnderWine, FindsAnAlignedExecutableBlockWithinReach)
    {
        const auto code = address_of(&original_a);
        SFSE::Trampoline trampoline{ "Search" };
        trampoline.create(64, reinterpret_cast<const void*>(code));

        const auto block = reinterpret_cast<std::uintptr_t>(trampoline.get_memory());
        SYSTEM_INFO info{};
        ::GetSystemInfo(&info);
        EXPECT_EQ(block % info.dwAllocationGranularity, 0u);
        // The margin is the block's size: a block starting within this distance also ends within 2
        // GiB of the code.
        EXPECT_LT(std::abs(distance(code, block)), 0x8000'0000ll - 64);
        const auto mbi = query(block);
        EXPECT_EQ(mbi.State, static_cast<DWORD>(MEM_COMMIT));
        EXPECT_EQ(mbi.Protect, static_cast<DWORD>(PAGE_EXECUTE_READWRITE));
        EXPECT_EQ(bytes_at(block, 64), std::vector<std::uint8_t>(64, 0xCC));
        // the search goes upward from the bottom of the window: here the block lies below the code
        EXPECT_LT(block, code);
    }

    TEST(TrampolineBranch, JumpRunsTheDestinationThroughItsStub)
    {
        const auto source = address_of(&original_a);
        const auto destination = address_of(&replacement);
        // 5 * 3 + 1 = 16 shows that the body is still unpatched; after the write the same call
        // gives 5 + 1000 = 1005.
        ASSERT_EQ(call(&original_a, 5), 16);

        SFSE::Trampoline trampoline{ "Branch" };
        trampoline.create(64, reinterpret_cast<const void*>(source));
        const auto stub = reinterpret_cast<std::uintptr_t>(trampoline.get_memory());
        // Has to be read before the write replaces these bytes. write_jump returns the target they
        // decode to, whatever instruction they were.
        const auto previousExpected = jump_target(source);
        const auto protectionBefore = query(source).Protect;

        EXPECT_EQ(trampoline.write_jump(source, destination), previousExpected);

        EXPECT_EQ(call(&original_a, 5), 1005);
        // Relative to the end of the jump, hence source + 5; the first stub lies at the very start
        // of the block.
        const auto displacement = static_cast<std::int32_t>(distance(source + 5, stub));
        std::vector<std::uint8_t> branch{ 0xE9 };
        for (int i = 0; i < 4; ++i) {
            branch.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(displacement) >> (8 * i)));
        }
        EXPECT_EQ(bytes_at(source, 5), branch);
        EXPECT_EQ(bytes_at(stub, 14), stub_bytes(destination));
        EXPECT_EQ(trampoline.get_used(), 14u);
        EXPECT_EQ(query(source).Protect, protectionBefore);
    }

    TEST(TrampolineBranch, OneStubPerDestinationInOrderOfFirstUse)
    {
        SFSE::Trampoline trampoline{ "Default Trampoline" };
        trampoline.create(64, reinterpret_cast<const void*>(address_of(&original_b)));
        const auto block = reinterpret_cast<std::uintptr_t>(trampoline.get_memory());

        const testsupport::LogCapture log;
        // Both sources share one destination, so the second jump reuses the first stub and the use
        // stays at 14 bytes.
        EXPECT_NE(trampoline.write_jump(address_of(&original_b), address_of(&other_replacement)), 0u);
        EXPECT_NE(trampoline.write_jump(address_of(&original_c), address_of(&other_replacement)), 0u);
        EXPECT_EQ(trampoline.get_used(), 14u);
        EXPECT_EQ(jump_target(address_of(&original_b)), block);
        EXPECT_EQ(jump_target(address_of(&original_c)), block);
        EXPECT_EQ(call(&original_b, 1), 2001);
        EXPECT_EQ(call(&original_c, 2), 2002);
        // only the first of the two took a stub and logged
        EXPECT_EQ(log.lines(), (std::vector<std::string>{ "[D] Default Trampoline => 14B / 64B (21.88%)" }));

        // Further destinations get the following 14 bytes each. Their sources are never run: a piece of
        // the block serves as writable memory in reach.
        const auto scratch = reinterpret_cast<std::uintptr_t>(trampoline.allocate(10));
        // The ten bytes at block + 14 hold two five-byte branches, so the next stub starts at
        // block + 24. The displacement here is 24 - (14 + 5) = 5.
        EXPECT_TRUE(trampoline.write_5branch(scratch, address_of(&replacement)));
        EXPECT_TRUE(trampoline.write_5branch(scratch + 5, 0x1234));
        EXPECT_EQ(jump_target(scratch), block + 24);
        EXPECT_EQ(jump_target(scratch + 5), block + 38);
        EXPECT_EQ(bytes_at(block + 24, 14), stub_bytes(address_of(&replacement)));
        EXPECT_EQ(bytes_at(block + 38, 14), stub_bytes(0x1234));
        // 14 for the shared stub, 10 of scratch and two further stubs of 14 make 52.
        EXPECT_EQ(trampoline.get_used(), 52u);
    }

    TEST(TrampolineBranch, ReachLimitsAreExact)
    {
        // Sources exactly at the two reach limits of a stub, each in memory of its own at that distance.
        // The block sits where both limits are inside the user address space.
        SYSTEM_INFO info{};
        ::GetSystemInfo(&info);
        const std::uintptr_t gran = info.dwAllocationGranularity;
        // A fixed address makes both sources predictable: with the stub at 0x300000000 they are
        // 0x27FFFFFFC and 0x37FFFFFFB.
        auto* block = static_cast<std::byte*>(::VirtualAlloc(reinterpret_cast<void*>(0x3'0000'0000ull), 0x1'0000,
            MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
        if (!block) {
            GTEST_SKIP() << "0x300000000 is taken";
        }
        SFSE::Trampoline trampoline{ "Limits" };
        trampoline.adopt(block, 64);
        const auto stub = reinterpret_cast<std::uintptr_t>(block);

        // displacement = stub - (source + 5)
        const std::uintptr_t sources[] = {
            stub - 5 - 2147483647ull,  // +2147483647
            stub - 5 + 2147483648ull,  // -2147483648
        };
        for (const auto source : sources) {
            // VirtualAlloc rounds a reservation's address down to the granularity, so the base is
            // computed first and the size extended to 16 bytes past the source. The lower source
            // needs this, as its five bytes cross a page boundary.
            const auto base = source / gran * gran;
            auto* mem = ::VirtualAlloc(reinterpret_cast<void*>(base), source + 16 - base, MEM_COMMIT | MEM_RESERVE,
                PAGE_EXECUTE_READ);
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(mem), base) << std::hex << source;
            // Both rounds use the same destination, so the second finds the stub of the first and
            // both jumps must lead to the start of the block.
            EXPECT_TRUE(trampoline.write_5branch(source, 0x1234)) << std::hex << source;
            EXPECT_EQ(jump_target(source), stub) << std::hex << source;
            ::VirtualFree(mem, 0, MEM_RELEASE);
        }
        // The trampoline object outlives the block, which the test frees itself, so it lets go of
        // the memory first.
        trampoline.release_memory();
        ::VirtualFree(block, 0, MEM_RELEASE);
    }
}
