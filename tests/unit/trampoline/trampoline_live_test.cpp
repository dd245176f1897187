// The live write's refusal: a range that another thread is running, or is to return into, keeps its bytes and
// the caller is told; once the thread has left, the same write goes in. The threads are parked on purpose, in
// stand-in code of this process, so each refusal happens every time.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "LiveWrite.h"
#include "LogCapture.h"
#include "SFSE/Trampoline.h"
#include "TrampolineTestSupport.h"

namespace
{
    using namespace trampoline_test;
    using namespace std::chrono_literals;

    // Read and written by the parked code as two plain 32-bit words: [rcx] and [rcx + 4].
    struct Parking
    {
        std::atomic<std::int32_t> entered{ 0 };
        std::atomic<std::int32_t> release{ 0 };
    };
    static_assert(sizeof(Parking) == 8);

    // Waits outside the stand-in code, called from it: its return address into that code is on the stack.
    DWORD park_outside(Parking* a_parking)
    {
        a_parking->entered = 1;
        while (!a_parking->release.load()) {
            ::Sleep(1);
        }
        return 0;
    }

    constexpr std::size_t kRange = 32;  // the bytes written: the whole stand-in routine

    // The thread enters at byte 1: a thread at a range's first byte would go on with the new code, so the write
    // would not wait for it. Byte 0 is a nop. It starts at kEntry, outside the range, and jumps in, so that no
    // word on its stack points into the range but what the routine itself puts there.
    constexpr std::size_t kEntry = 64;
    constexpr std::array<std::uint8_t, 2> kJumpIn = { 0xEB, static_cast<std::uint8_t>(1 - (kEntry + 2)) };  // jmp 1
    // Byte 1 on: mov dword [rcx], 1; spin: pause; mov eax, [rcx + 4]; test eax, eax; jz spin; ret.
    constexpr std::array<std::uint8_t, 17> kSpinInside = { 0x90, 0xC7, 0x01, 0x01, 0x00, 0x00, 0x00, 0xF3, 0x90, 0x8B,
        0x41, 0x04, 0x85, 0xC0, 0x74, 0xF7, 0xC3 };
    // Byte 1 on: sub rsp, 0x28; call [rip + 13] (park_outside, at byte 24); add rsp, 0x28; ret.
    constexpr std::array<std::uint8_t, 16> kCallOut = { 0x90, 0x48, 0x83, 0xEC, 0x28, 0xFF, 0x15, 0x0D, 0x00, 0x00,
        0x00, 0x48, 0x83, 0xC4, 0x28, 0xC3 };
    constexpr std::size_t kCallOutTarget = 24;

    // A routine of stand-in code in a page of its own, execute-read like the game's, and a thread parked in it.
    class ParkedThread
    {
    public:
        explicit ParkedThread(std::span<const std::uint8_t> a_code)
        {
            page_ = ::VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
            if (!page_) {
                return;
            }
            auto* code = static_cast<std::uint8_t*>(page_);
            std::memset(code, 0xCC, 4096);
            std::memcpy(code, a_code.data(), a_code.size());
            const auto callee = reinterpret_cast<std::uintptr_t>(&park_outside);
            std::memcpy(code + kCallOutTarget, &callee, sizeof(callee));
            std::memcpy(code + kEntry, kJumpIn.data(), kJumpIn.size());
            DWORD old = 0;
            ::VirtualProtect(page_, 4096, PAGE_EXECUTE_READ, &old);
            ::FlushInstructionCache(::GetCurrentProcess(), page_, 4096);
            thread_ = ::CreateThread(nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(code + kEntry), &parking_, 0,
                nullptr);
            while (thread_ && !parking_.entered.load()) {
                ::Sleep(0);
            }
        }
        ParkedThread(const ParkedThread&) = delete;
        ParkedThread& operator=(const ParkedThread&) = delete;
        ~ParkedThread()
        {
            leave();
            ::VirtualFree(page_, 0, MEM_RELEASE);
        }

        [[nodiscard]] bool ready() const noexcept { return page_ && thread_; }
        [[nodiscard]] std::uintptr_t address() const noexcept { return reinterpret_cast<std::uintptr_t>(page_); }

        // Lets the thread run out of the routine and waits until it has ended.
        void leave()
        {
            if (thread_) {
                parking_.release = 1;
                ::WaitForSingleObject(thread_, INFINITE);
                ::CloseHandle(thread_);
                thread_ = nullptr;
            }
        }

    private:
        void* page_{ nullptr };
        HANDLE thread_{ nullptr };
        Parking parking_;
    };

    std::string refusal(std::uintptr_t a_address, long long a_ms, std::size_t a_count)
    {
        return fmt::format("[E] code at 0x{:X} stayed in use for {} ms; its {} bytes were left as they were", a_address,
            a_ms, a_count);
    }

    TEST(LiveWrite, WaitsOutAThreadInsideOrReturningIntoTheRangeAndWritesOnceItLeft)
    {
        struct Case
        {
            const char* what;
            std::span<const std::uint8_t> code;
        };
        const Case cases[] = {
            { "its instruction pointer inside", kSpinInside },
            { "a return address into it on its stack", kCallOut },
        };
        const std::vector<std::uint8_t> replacement(kRange, 0xC3);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            ParkedThread parked(c.code);
            ASSERT_TRUE(parked.ready());
            const auto before = bytes_at(parked.address(), kRange);

            {
                const testsupport::LogCapture log;
                EXPECT_FALSE(SFSE::detail::write_code_live_within(parked.address(), replacement, 50ms));
                EXPECT_EQ(bytes_at(parked.address(), kRange), before);
                EXPECT_EQ(log.lines(), (std::vector<std::string>{ refusal(parked.address(), 50, kRange) }));
            }

            parked.leave();
            const testsupport::LogCapture log;
            EXPECT_TRUE(SFSE::detail::write_code_live_within(parked.address(), replacement, 50ms));
            EXPECT_EQ(bytes_at(parked.address(), kRange), replacement);
            EXPECT_EQ(log.lines(), std::vector<std::string>{});
        }
    }

    // What an author calls, with the wait it ships with: a branch over code that a parked thread is to return
    // into is not written, write_5branch says so after two seconds, and the same branch goes in once the thread
    // left.
    TEST(LiveWriteDefault, ABranchOverBusyCodeIsRefusedAfterTwoSecondsAndWrittenOnceTheThreadLeft)
    {
        static_assert(SFSE::detail::kLiveWritePatience == 2'000ms);
        ParkedThread parked(kCallOut);
        ASSERT_TRUE(parked.ready());
        const auto source = parked.address() + 7;  // the call's last four bytes and the return address
        const auto before = bytes_at(parked.address(), kRange);
        SFSE::Trampoline trampoline{ "Live" };
        trampoline.create(64, reinterpret_cast<const void*>(source));

        {
            const testsupport::LogCapture log;
            const auto start = std::chrono::steady_clock::now();
            EXPECT_FALSE(trampoline.write_5branch(source, address_of(&replacement)));
            const auto waited = std::chrono::steady_clock::now() - start;
            EXPECT_GE(waited, 2'000ms - 20ms);  // the tick count it measures by moves in steps of up to ~16 ms
            EXPECT_LT(waited, 4'000ms);
            EXPECT_EQ(bytes_at(parked.address(), kRange), before);
            EXPECT_EQ(log.lines(),
                (std::vector<std::string>{ "[D] Live => 14B / 64B (21.88%)", refusal(source, 2'000, 5) }));
        }

        parked.leave();
        EXPECT_TRUE(trampoline.write_5branch(source, address_of(&replacement)));
        const auto stub = reinterpret_cast<std::uintptr_t>(trampoline.get_memory());
        const auto displacement = static_cast<std::uint32_t>(distance(source + 5, stub));
        EXPECT_EQ(bytes_at(source, 5),
            (std::vector<std::uint8_t>{ 0xE9, static_cast<std::uint8_t>(displacement),
                static_cast<std::uint8_t>(displacement >> 8), static_cast<std::uint8_t>(displacement >> 16),
                static_cast<std::uint8_t>(displacement >> 24) }));
        EXPECT_EQ(trampoline.get_used(), 14u);
    }
}
