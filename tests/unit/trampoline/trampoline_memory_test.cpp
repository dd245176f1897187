// The trampoline's block: adoption, bump allocation, giving it back, and where the default instance gets it.
#include <gtest/gtest.h>

#include <array>
#include <utility>

#include <xbyak/xbyak.h>

#include "LogCapture.h"
#include "REL/Module.h"
#include "SFSE/API.h"
#include "SFSE/Trampoline.h"
#include "SFSE/detail/TrampolineCode.h"
#include "TrampolineTestSupport.h"

namespace
{
    using namespace trampoline_test;

    // Collects what a trampoline passes to its releaser, so a test can compare block address and
    // size and count the calls.
    struct ReleaseLog
    {
        std::vector<std::pair<void*, std::size_t>> calls;
        SFSE::Trampoline::releaser_type releaser()
        {
            // The function keeps a pointer to this log, so the log must outlive the trampoline
            // that holds it. The tests declare the log ahead of the trampoline's inner scope,
            // because destroying the trampoline may still call it.
            return [this](void* a_memory, std::size_t a_size) { calls.emplace_back(a_memory, a_size); };
        }
    };

    TEST(TrampolineMemory, AdoptFillsWithInt3AndLogsItsUsage)
    {
        alignas(16) std::array<std::uint8_t, 64> block{};
        // Capture starts before adopt, so its usage line at 0 bytes is the first one expected; the
        // 14 bytes taken afterwards give 14 / 64 = 21.875 %, shown as 21.88%.
        const testsupport::LogCapture log;
        SFSE::Trampoline trampoline{ "Default Trampoline" };
        trampoline.adopt(block.data(), block.size());
        EXPECT_EQ(std::vector<std::uint8_t>(block.begin(), block.end()), std::vector<std::uint8_t>(64, 0xCC));

        EXPECT_EQ(trampoline.allocate(14), block.data());
        EXPECT_EQ(log.lines(), (std::vector<std::string>{ "[D] Default Trampoline => 0B / 64B (00.00%)",
                                   "[D] Default Trampoline => 14B / 64B (21.88%)" }));
    }

    // Each result is the block's start plus what was used before the call: 3 bytes move the next
    // piece to offset 3, and 61 more reach 64.
    TEST(TrampolineMemory, HandsOutConsecutivePiecesUpToTheFreeRest)
    {
        std::array<std::uint8_t, 64> block{};
        SFSE::Trampoline trampoline{ "Pieces" };
        EXPECT_EQ(trampoline.allocate(0), nullptr);  // no block yet: 0 bytes still succeed

        trampoline.adopt(block.data(), block.size());
        EXPECT_EQ(trampoline.allocate(3), block.data());
        EXPECT_EQ(trampoline.allocate(0), block.data() + 3);
        EXPECT_EQ(trampoline.allocate(61), block.data() + 3);  // exactly the rest
        EXPECT_EQ(trampoline.free_size(), 0u);
        // With the block full, a request for 0 bytes still succeeds and yields the end pointer,
        // one past the last byte. That pointer may be compared but must not be written through.
        EXPECT_EQ(trampoline.allocate(0), block.data() + 64);
        EXPECT_EQ(trampoline.get_used(), 64u);
    }

    TEST(TrampolineMemory, AllocateCodeCopiesSpansAndGeneratedCode)
    {
        SFSE::Trampoline trampoline{ "Code" };
        // The block has to come from create here, not from a local array, because the generated
        // routine is run in place at the end and needs executable memory.
        trampoline.create(64, reinterpret_cast<const void*>(address_of(&replacement)));

        const std::byte raw[] = { std::byte{ 0x0F }, std::byte{ 0x0B } };
        auto* first = trampoline.allocate_code(raw);
        EXPECT_EQ(bytes_at(reinterpret_cast<std::uintptr_t>(first), 2), (std::vector<std::uint8_t>{ 0x0F, 0x0B }));

        // The constructor emits the routine into the generator's own buffer; allocate_code then
        // copies it from there. It holds no address relative to itself, so the copy runs the same
        // at its new place.
        struct Answer : Xbyak::CodeGenerator
        {
            Answer()
            {
                mov(eax, 42);
                ret();
            }
        } generator;
        auto* code = trampoline.allocate_code(generator);
        // The second piece starts right behind the first one's 2 bytes: no padding is put between
        // them, which the used count below confirms.
        EXPECT_EQ(code, static_cast<std::byte*>(first) + 2);
        EXPECT_EQ(trampoline.get_used(), 2 + generator.getSize());
        EXPECT_EQ(reinterpret_cast<int (*)()>(code)(), 42);
    }

    TEST(TrampolineMemory, SecondAdoptGivesTheOldBlockBackOnceAndForgetsItsStubs)
    {
        alignas(16) std::array<std::uint8_t, 64> first{};
        alignas(16) std::array<std::uint8_t, 32> second{};
        ReleaseLog released;
        {
            // The inner scope ends the trampoline's life before the last check, so a release made
            // by its destructor would be counted too.
            SFSE::Trampoline trampoline{ "Default Trampoline" };
            trampoline.adopt(first.data(), first.size(), released.releaser());
            // The branch's source is taken from the block itself, which puts it within rel32 reach
            // of its stub. The 5 bytes here and the 14-byte stub make the 19 used bytes. The
            // target 0x1234 is only encoded, not jumped to.
            const auto source = reinterpret_cast<std::uintptr_t>(trampoline.allocate(5));
            trampoline.write_5branch(source, 0x1234);
            ASSERT_EQ(trampoline.get_used(), 19u);

            // Started after the first block's work, so that only the line of the second adopt is
            // compared.
            const testsupport::LogCapture log;
            trampoline.adopt(second.data(), second.size());  // borrowed: no releaser
            EXPECT_EQ(released.calls, (std::vector<std::pair<void*, std::size_t>>{ { first.data(), 64 } }));
            EXPECT_EQ(trampoline.get_memory(), static_cast<void*>(second.data()));
            EXPECT_EQ(trampoline.get_capacity(), 32u);
            EXPECT_EQ(trampoline.get_used(), 0u);
            EXPECT_EQ(log.lines(), (std::vector<std::string>{ "[D] Default Trampoline => 0B / 32B (00.00%)" }));

            // the old destination needs a new stub in the new block
            const auto again = reinterpret_cast<std::uintptr_t>(trampoline.allocate(5));
            trampoline.write_5branch(again, 0x1234);
            // 5 + 14 again. Had the stub for 0x1234 been remembered from the first block, the
            // count would stop at 5 and the branch would lead into memory already given back.
            EXPECT_EQ(trampoline.get_used(), 19u);
        }
        EXPECT_EQ(released.calls.size(), 1u);  // the borrowed block was not given to anyone
    }

    TEST(TrampolineMemory, OwnedBlockIsFreedExactlyOnceBorrowedNever)
    {
        ReleaseLog released;
        std::array<std::uint8_t, 16> block{};
        {
            SFSE::Trampoline trampoline{ "Owned" };
            trampoline.adopt(block.data(), block.size(), released.releaser());
            // Releases by hand while the trampoline is still alive; the destructor then runs with
            // no block left. The exact comparison after the scope would show a second entry if it
            // released again.
            trampoline.release_memory();
            EXPECT_EQ(trampoline.get_memory(), nullptr);
            EXPECT_EQ(trampoline.get_capacity(), 0u);
        }
        EXPECT_EQ(released.calls, (std::vector<std::pair<void*, std::size_t>>{ { block.data(), 16 } }));

        // Kept as a number outside the scope, since the address is queried after its trampoline is
        // gone and must not be read through by then.
        std::uintptr_t created = 0;
        {
            SFSE::Trampoline trampoline{ "Created" };
            trampoline.create(64, reinterpret_cast<const void*>(address_of(&replacement)));
            created = reinterpret_cast<std::uintptr_t>(trampoline.get_memory());
            ASSERT_EQ(query(created).State, static_cast<DWORD>(MEM_COMMIT));
        }
        EXPECT_EQ(query(created).State, static_cast<DWORD>(MEM_FREE));

        // Taken from VirtualAlloc, not from an array, so that the system can be asked afterwards
        // whether the pages are still committed. The test remains the owner and frees them itself.
        auto* borrowed = ::VirtualAlloc(nullptr, 64, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
        ASSERT_NE(borrowed, nullptr);
        {
            SFSE::Trampoline trampoline{ "Borrowed" };
            trampoline.adopt(borrowed, 64);
        }
        EXPECT_EQ(query(reinterpret_cast<std::uintptr_t>(borrowed)).State, static_cast<DWORD>(MEM_COMMIT));
        ::VirtualFree(borrowed, 0, MEM_RELEASE);
    }

    // A stand-in for the host's trampoline interface.
    struct FakeBranchPool
    {
        // The members are static because the interface takes a plain function, which has no object
        // to keep state in. They therefore carry over between tests: requests is cleared in SetUp,
        // and each test sets grant before it reserves.
        static inline std::uint8_t pool[64]{};
        static inline void* grant{ nullptr };
        static inline std::vector<std::pair<SFSE::PluginHandle, std::size_t>> requests;

        static void* allocate(SFSE::PluginHandle a_handle, std::size_t a_size)
        {
            requests.emplace_back(a_handle, a_size);
            // Hands out grant whatever size was asked for, so a test that grants the pool must ask
            // for no more than its 64 bytes.
            return grant;
        }
    };

    // Puts a fake interface into the process-wide host state for one test and takes it out again.
    // The default trampoline is shared in the same way, so its block is dropped at the end as
    // well.
    class ReserveTrampoline : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Saved before the handle is overwritten; the other way round, TearDown would restore
            // the test's 7.
            saved_ = { state_.pluginHandle, state_.trampolineInterface };
            state_.pluginHandle = 7;
            FakeBranchPool::requests.clear();
        }
        void TearDown() override
        {
            state_.pluginHandle = saved_.first;
            state_.trampolineInterface = saved_.second;
            // Without this the next test would start with this one's block, such as the static
            // pool, still adopted.
            SFSE::DefaultTrampoline().release_memory();
        }

        SFSE::HostState& state_{ SFSE::HostState::get() };
        SFSE::TrampolineInterface intfc_{ 1, &FakeBranchPool::allocate };
        std::pair<SFSE::PluginHandle, SFSE::TrampolineInterface*> saved_{};
    };

    TEST_F(ReserveTrampoline, TakesTheBranchPoolBlockWhenGranted)
    {
        state_.trampolineInterface = &intfc_;
        FakeBranchPool::grant = FakeBranchPool::pool;
        SFSE::ReserveTrampoline(64);

        auto& trampoline = SFSE::DefaultTrampoline();
        EXPECT_EQ(trampoline.get_name(), "Default Trampoline");
        EXPECT_EQ(trampoline.get_memory(), static_cast<void*>(FakeBranchPool::pool));
        EXPECT_EQ(trampoline.get_capacity(), 64u);
        // The handle from the host state and the size from the caller must both arrive unchanged,
        // in a single request.
        EXPECT_EQ(FakeBranchPool::requests, (std::vector<std::pair<SFSE::PluginHandle, std::size_t>>{ { 7, 64 } }));
        // The pool's last byte: the int3 fill covers the granted block to its end.
        EXPECT_EQ(FakeBranchPool::pool[63], 0xCC);
    }

    TEST_F(ReserveTrampoline, FindsItsOwnBlockNearTheGameWithoutAPool)
    {
        // This program is the game here: every byte of its executable code must reach the block.
        const auto text = REL::Module::get().segment(REL::Segment::text_exec);
        ASSERT_NE(text.size(), 0u);
        FakeBranchPool::grant = nullptr;
        // Both ways to end up without a pool block: an interface that grants nothing, and no
        // interface at all. The second pass also reserves over the block of the first.
        for (auto* intfc : { &intfc_, static_cast<SFSE::TrampolineInterface*>(nullptr) }) {
            SCOPED_TRACE(intfc ? "pool returns null" : "no interface");
            state_.trampolineInterface = intfc;
            SFSE::ReserveTrampoline(64);
            const auto block = reinterpret_cast<std::uintptr_t>(SFSE::DefaultTrampoline().get_memory());
            ASSERT_NE(block, 0u);
            EXPECT_NE(block, reinterpret_cast<std::uintptr_t>(FakeBranchPool::pool));
            EXPECT_EQ(SFSE::DefaultTrampoline().get_capacity(), 64u);
            // The two farthest pairs stand for the rest. A displacement is target - (source + 5),
            // so it is largest from the first code byte to the block's last byte, and smallest
            // from the last place a 5-byte branch fits to the block's first. If both fit in a
            // rel32, so does everything between.
            EXPECT_TRUE(SFSE::detail::make_branch5(text.address(), block + 63)) << std::hex << block;
            EXPECT_TRUE(SFSE::detail::make_branch5(text.address() + text.size() - 5, block)) << std::hex << block;
        }
        // Only the first pass had an interface to ask; the null one adds no request.
        EXPECT_EQ(FakeBranchPool::requests.size(), 1u);
    }
}
