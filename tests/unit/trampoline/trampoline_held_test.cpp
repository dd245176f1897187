// The live write's hold on the process's other threads, step by step: threads started after its first look and
// return addresses anywhere on a stack, on hand-made code that faults when it is written under a running thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include "LiveWrite.h"
#include "TrampolineTestSupport.h"
#include "common/Attributes.h"

namespace
{
    using SFSE::detail::HeldThreads;
    using SFSE::detail::HeldWrite;
    using SFSE::detail::write_while_held;
    using trampoline_test::bytes_at;

    // spin(flags): flags[0] = 1, then pause until flags[1] is set. The loop is offsets 3 to 10.
    constexpr std::uint8_t kSpin[] = {
        0xC6, 0x01, 0x01,        // 0: mov byte ptr [rcx], 1
        0xF3, 0x90,              // 3: pause
        0x80, 0x79, 0x01, 0x00,  // 5: cmp byte ptr [rcx + 1], 0
        0x74, 0xF8,              // 9: je 3
        0xC3,                    // 11: ret
    };
    // Over spin's first 11 bytes: a jump from the first to the ret, int3 where the loop was. A thread at the first
    // byte goes on safely; one left inside the loop faults.
    constexpr std::uint8_t kSpinSkipped[] = { 0xEB, 0x09, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC };

    // deep(depth): calls sit(depth) through the pointer at offset 16; sit's return address is offset 10.
    constexpr std::uint8_t kDeep[] = {
        0x48, 0x83, 0xEC, 0x28,              // 0: sub rsp, 0x28
        0xFF, 0x15, 0x06, 0x00, 0x00, 0x00,  // 4: call qword ptr [rip + 6]
        0x48, 0x83, 0xC4, 0x28,              // 10: add rsp, 0x28
        0xC3,                                // 14: ret
        0xCC,                                // 15
    };
    constexpr std::uint8_t kDeepCallBroken[8] = { 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC };  // offsets 4 to 11

    // A page of hand-made code, writable so that the steps of the live write can be run on it directly.
    class CodePage
    {
    public:
        CodePage() :
            memory_(static_cast<std::uint8_t*>(
                ::VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE)))
        {
            if (memory_) {
                std::memset(memory_, 0xCC, 4096);
            }
        }
        CodePage(const CodePage&) = delete;
        CodePage& operator=(const CodePage&) = delete;
        ~CodePage() { ::VirtualFree(memory_, 0, MEM_RELEASE); }

        [[nodiscard]] bool ok() const { return memory_ != nullptr; }
        void put(std::size_t a_offset, const void* a_code, std::size_t a_size)
        {
            std::memcpy(memory_ + a_offset, a_code, a_size);
            ::FlushInstructionCache(::GetCurrentProcess(), memory_ + a_offset, a_size);
        }
        [[nodiscard]] std::uintptr_t at(std::size_t a_offset) const
        {
            return reinterpret_cast<std::uintptr_t>(memory_) + a_offset;
        }

    private:
        std::uint8_t* memory_;
    };

    // A thread of the test's own, joined when it goes; a_call runs on a stack with a_stack bytes reserved.
    class Thread
    {
    public:
        Thread(LPTHREAD_START_ROUTINE a_call, void* a_argument, std::size_t a_stack = 0) :
            handle_(::CreateThread(nullptr, a_stack, a_call, a_argument, STACK_SIZE_PARAM_IS_A_RESERVATION, &id_))
        {}
        Thread(const Thread&) = delete;
        Thread& operator=(const Thread&) = delete;
        ~Thread()
        {
            if (handle_) {
                ::WaitForSingleObject(handle_, INFINITE);
                ::CloseHandle(handle_);
            }
        }

        [[nodiscard]] DWORD id() const { return id_; }
        // Whether it ended, with exit code 0, within a_ms.
        [[nodiscard]] bool ended_well(DWORD a_ms) const
        {
            DWORD code = 1;
            return ::WaitForSingleObject(handle_, a_ms) == WAIT_OBJECT_0 && ::GetExitCodeThread(handle_, &code) &&
                   code == 0;
        }

    private:
        DWORD id_{ 0 };
        HANDLE handle_;
    };

    struct Spinner
    {
        std::uintptr_t code;
        volatile std::uint8_t flags[2];
    };

    DWORD WINAPI run_spin(void* a_spinner)
    {
        auto* spinner = static_cast<Spinner*>(a_spinner);
        reinterpret_cast<void (*)(volatile std::uint8_t*)>(spinner->code)(spinner->flags);
        return 0;
    }

    void wait_until_inside(const Spinner& a_spinner)
    {
        while (a_spinner.flags[0] == 0) {
            ::Sleep(0);
        }
    }

    DWORD WINAPI wait_on(void* a_event) { return ::WaitForSingleObject(a_event, INFINITE) == WAIT_OBJECT_0 ? 0 : 1; }

    struct Event
    {
        HANDLE handle{ ::CreateEventW(nullptr, TRUE, FALSE, nullptr) };
        ~Event() { ::CloseHandle(handle); }
    };

    struct Parked
    {
        HANDLE running;
        HANDLE end;
    };

    DWORD WINAPI park(void* a_parked)
    {
        const auto& parked = *static_cast<const Parked*>(a_parked);
        ::SetEvent(parked.running);
        return ::WaitForSingleObject(parked.end, INFINITE) == WAIT_OBJECT_0 ? 0 : 1;
    }

    // A thread started after the hold's first look (here, by the writer itself, which the hold never holds) is
    // held for the copy as well: when it runs inside the range the write is refused and the code stays; when it
    // runs elsewhere the write is made while it is held.
    TEST(HeldThreads, AThreadStartedAfterTheFirstLookIsHeldForTheCopy)
    {
        struct Case
        {
            const char* where;
            std::size_t spinAt;  // of the page; the range written is spin's at offset 0
            HeldWrite expected;
        };
        for (const auto& c :
            { Case{ "inside the range", 0, HeldWrite::kInTheWay }, Case{ "elsewhere", 64, HeldWrite::kWritten } }) {
            SCOPED_TRACE(c.where);
            CodePage page;
            ASSERT_TRUE(page.ok());
            page.put(0, kSpin, sizeof(kSpin));
            page.put(64, kSpin, sizeof(kSpin));
            const Event go;
            const Event running;
            Parked parked{ running.handle, go.handle };
            const Thread before{ park, &parked };
            // A thread still starting may own the loader lock, which the next thread needs to start: held there,
            // it would keep `after` from ever running.
            ASSERT_EQ(::WaitForSingleObject(running.handle, 10'000), WAIT_OBJECT_0);

            HeldThreads held{ 16 };
            ASSERT_EQ(held.look(), HeldThreads::Look::kHeldNew);
            EXPECT_TRUE(held.holds(before.id()));

            Spinner spinner{ page.at(c.spinAt), { 0, 0 } };
            const Thread after{ run_spin, &spinner };
            wait_until_inside(spinner);
            EXPECT_FALSE(held.holds(after.id()));

            EXPECT_EQ(write_while_held(held, page.at(0), kSpinSkipped), c.expected);
            EXPECT_TRUE(held.holds(after.id()));
            EXPECT_TRUE(held.holds(before.id()));
            const auto& expectedBytes = c.expected == HeldWrite::kWritten ? kSpinSkipped : kSpin;
            EXPECT_EQ(bytes_at(page.at(0), 11), std::vector<std::uint8_t>(expectedBytes, expectedBytes + 11));
            held.release();

            spinner.flags[1] = 1;
            ::SetEvent(go.handle);
            EXPECT_TRUE(after.ended_well(10'000));
            EXPECT_TRUE(before.ended_well(10'000));
        }
    }

    struct Sitter
    {
        std::size_t depth;
        HANDLE sitting;
        HANDLE go;
    };

    // Puts a_depth bytes of its own frame between its return address and the wait.
    QUILLFERN_NOINLINE void sit(Sitter* a_sitter)
    {
        auto* volatile frame = static_cast<std::uint8_t*>(__builtin_alloca(a_sitter->depth + 16));
        frame[0] = 1;
        ::SetEvent(a_sitter->sitting);
        ::WaitForSingleObject(a_sitter->go, INFINITE);
        frame[a_sitter->depth] = 2;
    }

    struct DeepCall
    {
        std::uintptr_t code;
        Sitter sitter;
    };

    DWORD WINAPI run_deep(void* a_call)
    {
        auto* call = static_cast<DeepCall*>(a_call);
        reinterpret_cast<void (*)(Sitter*)>(call->code)(&call->sitter);
        return 0;
    }

    // A thread whose only tie to the range is its return address into it, near its stack pointer or deep on its
    // stack (beyond the first MiB), keeps the range from being written; once it has returned, the write is made.
    TEST(HeldThreads, AReturnAddressAnywhereOnAStackKeepsTheRangeUnwritten)
    {
        for (const std::size_t depth : { std::size_t{ 256 }, std::size_t{ 1536 * 1024 }, std::size_t{ 3 << 20 } }) {
            SCOPED_TRACE(std::to_string(depth) + " bytes deep");
            CodePage page;
            ASSERT_TRUE(page.ok());
            page.put(0, kDeep, sizeof(kDeep));
            void (*target)(Sitter*) = &sit;
            page.put(16, &target, sizeof(target));
            const Event sitting;
            const Event go;
            DeepCall call{ page.at(0), { depth, sitting.handle, go.handle } };
            {
                const Thread deep{ run_deep, &call, 4 << 20 };
                ASSERT_EQ(::WaitForSingleObject(sitting.handle, 10'000), WAIT_OBJECT_0);

                HeldThreads held{ 16 };
                const auto result = write_while_held(held, page.at(4), kDeepCallBroken);
                EXPECT_EQ(result, HeldWrite::kInTheWay);
                EXPECT_TRUE(held.holds(deep.id()));
                if (result == HeldWrite::kWritten) {
                    page.put(0, kDeep, sizeof(kDeep));  // so the thread returns to report the failure, not fault
                }
                held.release();
                EXPECT_EQ(bytes_at(page.at(0), sizeof(kDeep)),
                    std::vector<std::uint8_t>(std::begin(kDeep), std::end(kDeep)));

                ::SetEvent(go.handle);
                EXPECT_TRUE(deep.ended_well(10'000));
            }
            HeldThreads held{ 16 };
            EXPECT_EQ(write_while_held(held, page.at(4), kDeepCallBroken), HeldWrite::kWritten);
        }
    }

    // The room is taken before anything is held: a look that finds more threads says so, and keeps what it holds;
    // with the room grown, the next hold takes them all.
    TEST(HeldThreads, ALookWithoutRoomForEveryThreadSaysSo)
    {
        const Event go;
        std::vector<std::unique_ptr<Thread>> threads;
        for (int i = 0; i < 3; ++i) {
            threads.push_back(std::make_unique<Thread>(wait_on, go.handle));
        }
        HeldThreads held{ 2 };
        EXPECT_EQ(held.hold_all(), HeldThreads::Look::kFull);
        EXPECT_EQ(held.size(), 2u);
        held.release();
        EXPECT_EQ(held.size(), 0u);
        held.grow();
        held.grow();
        EXPECT_EQ(held.room(), 8u);
        ASSERT_EQ(held.hold_all(), HeldThreads::Look::kNoneNew);
        for (const auto& thread : threads) {
            EXPECT_TRUE(held.holds(thread->id()));
        }
        held.release();
        ::SetEvent(go.handle);
        for (const auto& thread : threads) {
            EXPECT_TRUE(thread->ended_well(10'000));
        }
    }

    DWORD WINAPI end_at_once(void*) { return 0; }

    // Starts short-lived threads without pause until told to stop.
    DWORD WINAPI keep_starting(void* a_stop)
    {
        const auto& stop = *static_cast<const std::atomic<bool>*>(a_stop);
        while (!stop.load()) {
            if (const auto thread = ::CreateThread(nullptr, 0, end_at_once, nullptr, 0, nullptr)) {
                ::CloseHandle(thread);
            }
        }
        return 0;
    }

    // Threads that begin and end all the time, as a game's workers may. Under Wine a thread is listed before it
    // first runs, and never runs while its creator is held: a hold that waited for its context waited for ever.
    // A thread that has just ended has no context to give: a hold that took it for one in the way refused the
    // write round after round. Each hold here must end, and know where every thread is.
    TEST(HeldThreads, ThreadsStartingAndEndingAllTheTimeNeitherHangNorBlindTheHold)
    {
        std::atomic<bool> stop{ false };
        const Thread starter{ keep_starting, &stop };
        const struct StopOnLeaving
        {
            std::atomic<bool>& stop;
            ~StopOnLeaving() { stop = true; }
        } stopOnLeaving{ stop };
        HeldThreads held{ 64 };
        int blind = 0;
        int stalled = 0;
        for (int round = 0; round < 100; ++round) {
            // Under Wine an ending thread can, rarely, wait with its stop signal blocked on a lock of the C
            // library that a held thread owns: that look stalls and the hold is made again.
            auto look = held.hold_all();
            for (int again = 0; look == HeldThreads::Look::kStalled && again < 20; ++again) {
                ++stalled;
                held.release();
                look = held.hold_all();
            }
            ASSERT_EQ(look, HeldThreads::Look::kNoneNew) << "round " << round;
            EXPECT_TRUE(held.holds(starter.id()));
            EXPECT_FALSE(held.holds(held.placer_id()));
            blind += held.any_inside(0, 0) ? 1 : 0;  // an empty range: true only when a thread is not placed
            held.release();
        }
        // A thread in the moment between Wine refusing its context and its exit code being set is not placed.
        EXPECT_LE(blind, 2) << "of 100 holds";
        EXPECT_LE(stalled, 10) << "of 100 holds";
    }

    // The look's stand-in context reader: for one thread it waits until told to go on, then fails, as Wine's
    // does for a thread that never stops until it ends.
    std::atomic<DWORD> g_stuck{ 0 };
    HANDLE g_go_on = nullptr;

    BOOL WINAPI context_but_stuck(HANDLE a_thread, CONTEXT* a_context)
    {
        if (::GetThreadId(a_thread) == g_stuck.load()) {
            ::WaitForSingleObject(g_go_on, INFINITE);
            return FALSE;
        }
        return ::GetThreadContext(a_thread, a_context);
    }

    // A held thread that never stops ends the look after a while instead of keeping it waiting for ever; once
    // the threads go on the next hold works, with a new reader, while the old one still waits.
    TEST(HeldThreads, AThreadThatNeverStopsEndsTheLookInsteadOfHangingIt)
    {
        const Event running;
        const Event end;
        const Event goOn;
        Parked parked{ running.handle, end.handle };
        const Thread stuck{ park, &parked };
        ASSERT_EQ(::WaitForSingleObject(running.handle, 10'000), WAIT_OBJECT_0);
        g_go_on = goOn.handle;
        {
            HeldThreads held{ 16, &context_but_stuck };
            const auto reader = held.placer_id();
            ASSERT_NE(reader, 0u);
            // A first hold while nothing is stuck: the look waits for the reader to run.
            ASSERT_EQ(held.hold_all(), HeldThreads::Look::kNoneNew);
            ASSERT_TRUE(held.placer_running());
            held.release();

            g_stuck = stuck.id();
            const auto start = ::GetTickCount64();
            EXPECT_EQ(held.hold_all(), HeldThreads::Look::kStalled);
            EXPECT_LT(::GetTickCount64() - start, 10 * HeldThreads::kPlaceWaitMs);
            EXPECT_TRUE(held.holds(stuck.id()));
            held.release();

            g_stuck = 0;
            EXPECT_EQ(held.hold_all(), HeldThreads::Look::kNoneNew);
            EXPECT_NE(held.placer_id(), reader);
            EXPECT_TRUE(held.holds(reader));  // the old reader is an ordinary thread now, and held
            EXPECT_TRUE(held.holds(stuck.id()));
            EXPECT_FALSE(held.any_inside(0, 0));
            held.release();
            ::SetEvent(goOn.handle);  // the old reader's wait ends; it closes what it was left and goes
        }
        ::SetEvent(end.handle);
        EXPECT_TRUE(stuck.ended_well(5000));
    }
}
