// Call sites turned into calls of a hook, on stand-in machine code of this process: the hook runs in the
// original's place and calls the original; what is not a call rel32 is refused and left as it was.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "LogCapture.h"
#include "SFSE/Trampoline.h"
#include "TrampolineTestSupport.h"

namespace
{
    using namespace trampoline_test;

    // A routine that calls one of its own and returns what that returned: caller(x) = callee(x) = x + 1.
    // sub rsp, 0x28; call callee (E8 at byte 4); add rsp, 0x28; ret; int3 x2; callee: lea eax, [rcx + 1]; ret.
    constexpr std::array<std::uint8_t, 20> kCaller = { 0x48, 0x83, 0xEC, 0x28, 0xE8, 0x07, 0x00, 0x00, 0x00, 0x48, 0x83,
        0xC4, 0x28, 0xC3, 0xCC, 0xCC, 0x8D, 0x41, 0x01, 0xC3 };
    constexpr std::size_t kCallAt = 4;
    constexpr std::size_t kCalleeAt = 16;

    // Pages of stand-in code, execute-read like the game's, each piece of code at its own offset.
    class Code
    {
    public:
        Code() : page_(::VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))
        {
            if (page_) {
                std::memset(page_, 0xCC, 4096);
            }
        }
        Code(const Code&) = delete;
        Code& operator=(const Code&) = delete;
        ~Code() { ::VirtualFree(page_, 0, MEM_RELEASE); }

        [[nodiscard]] std::uintptr_t put(std::size_t a_offset, std::span<const std::uint8_t> a_bytes)
        {
            std::memcpy(static_cast<std::uint8_t*>(page_) + a_offset, a_bytes.data(), a_bytes.size());
            return address() + a_offset;
        }
        void seal()
        {
            DWORD old = 0;
            ::VirtualProtect(page_, 4096, PAGE_EXECUTE_READ, &old);
            ::FlushInstructionCache(::GetCurrentProcess(), page_, 4096);
        }
        [[nodiscard]] bool ready() const noexcept { return page_ != nullptr; }
        [[nodiscard]] std::uintptr_t address() const noexcept { return reinterpret_cast<std::uintptr_t>(page_); }

    private:
        void* page_;
    };

    int (*g_original)(int) = nullptr;
    std::uintptr_t g_second_original = 0;
    int doubling_hook(int a_x) { return g_original(a_x) * 2; }
    int adding_hook(int a_x) { return reinterpret_cast<int (*)(int)>(g_second_original)(a_x) + 1000; }

    std::vector<std::uint8_t> call_bytes(std::uintptr_t a_source, std::uintptr_t a_target)
    {
        const auto displacement = static_cast<std::uint32_t>(distance(a_source + 5, a_target));
        return { 0xE8, static_cast<std::uint8_t>(displacement), static_cast<std::uint8_t>(displacement >> 8),
            static_cast<std::uint8_t>(displacement >> 16), static_cast<std::uint8_t>(displacement >> 24) };
    }

    TEST(CallSite, TheHookRunsInTheOriginalsPlaceAndCallsItAndASecondHookChainsOnTheFirst)
    {
        Code code;
        ASSERT_TRUE(code.ready());
        const auto caller = code.put(0, kCaller);
        code.seal();
        const auto routine = reinterpret_cast<Function>(caller);
        ASSERT_EQ(call(routine, 20), 21);

        SFSE::Trampoline trampoline{ "Calls" };
        trampoline.create(64, reinterpret_cast<const void*>(caller));
        const auto block = reinterpret_cast<std::uintptr_t>(trampoline.get_memory());
        const testsupport::LogCapture log;

        // the original is in place before the site changes, and is the routine's own callee
        EXPECT_TRUE(trampoline.write_5call(caller + kCallAt, &doubling_hook, g_original));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(g_original), caller + kCalleeAt);
        EXPECT_EQ(call(routine, 20), 42);
        EXPECT_EQ(bytes_at(caller + kCallAt, 5), call_bytes(caller + kCallAt, block));
        EXPECT_EQ(bytes_at(block, 6), (std::vector<std::uint8_t>{ 0xFF, 0x25, 0, 0, 0, 0 }));
        EXPECT_EQ(trampoline.get_used(), 14u);

        // Another plug-in's hook of the same site: its original is the first hook's stub, so both run.
        g_second_original = trampoline.write_5call(caller + kCallAt, address_of(&adding_hook));
        EXPECT_EQ(g_second_original, block);
        EXPECT_EQ(call(routine, 20), 1042);
        EXPECT_EQ(bytes_at(caller + kCallAt, 5), call_bytes(caller + kCallAt, block + 14));
        EXPECT_EQ(log.lines(),
            (std::vector<std::string>{ "[D] Calls => 14B / 64B (21.88%)", "[D] Calls => 28B / 64B (43.75%)" }));
    }

    TEST(CallSite, WhatIsNotACallRel32IsRefusedAndLeftAsItWas)
    {
        struct Case
        {
            const char* what;
            std::vector<std::uint8_t> bytes;
            const char* shown;
        };
        const Case cases[] = {
            { "a jump rel32", { 0xE9, 0x07, 0x00, 0x00, 0x00 }, "E9 07 00 00 00" },
            { "an indirect call", { 0xFF, 0x15, 0x02, 0x00, 0x00, 0x00 }, "FF 15 02 00 00" },
            { "a routine that returns 0", { 0x31, 0xC0, 0xC3 }, "31 C0 C3 CC CC" },
            { "the call's own displacement", { 0x90, 0xE8, 0x07, 0x00, 0x00, 0x00 }, "90 E8 07 00 00" },
        };
        Code code;
        ASSERT_TRUE(code.ready());
        std::vector<std::uintptr_t> sources;
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            sources.push_back(code.put(i * 16, cases[i].bytes));
        }
        code.seal();
        SFSE::Trampoline trampoline{ "Refusals" };
        trampoline.create(64, reinterpret_cast<const void*>(code.address()));

        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const auto& c = cases[i];
            SCOPED_TRACE(c.what);
            const auto source = sources[i];
            const auto before = bytes_at(source, 16);
            const auto refusal = fmt::format("[E] write_5call: 0x{:X} holds {}, not a call rel32 (E8 and a 32-bit "
                                             "displacement); its bytes were left as they were",
                source, c.shown);
            const testsupport::LogCapture log;
            EXPECT_EQ(trampoline.write_5call(source, address_of(&replacement)), 0u);
            int (*original)(int) = &other_replacement;
            EXPECT_FALSE(trampoline.write_5call(source, &doubling_hook, original));
            EXPECT_EQ(original, &other_replacement);
            EXPECT_EQ(bytes_at(source, 16), before);
            EXPECT_EQ(log.lines(), (std::vector<std::string>{ refusal, refusal }));
        }
        EXPECT_EQ(trampoline.get_used(), 0u);  // no stub for a refused site
    }

    TEST(CallSite, AWriteThatCannotBeMadeLeavesTheOriginalAsItWas)
    {
        // A writable page whose section allows no execution: the live write cannot widen it to code.
        const HANDLE section = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
        ASSERT_NE(section, nullptr);
        void* view = ::MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0);
        ASSERT_NE(view, nullptr);
        std::memcpy(view, kCaller.data(), kCaller.size());
        const auto source = reinterpret_cast<std::uintptr_t>(view) + kCallAt;
        DWORD old = 0;
        ASSERT_FALSE(::VirtualProtect(view, 5, PAGE_EXECUTE_READWRITE, &old));
        const auto code = ::GetLastError();

        SFSE::Trampoline trampoline{ "Refused" };
        trampoline.create(64, view);
        const testsupport::LogCapture log;
        int (*original)(int) = nullptr;
        EXPECT_FALSE(trampoline.write_5call(source, &doubling_hook, original));
        EXPECT_EQ(original, nullptr);
        EXPECT_EQ(trampoline.write_5call(source, address_of(&doubling_hook)), 0u);
        EXPECT_EQ(bytes_at(reinterpret_cast<std::uintptr_t>(view), kCaller.size()),
            (std::vector<std::uint8_t>(kCaller.begin(), kCaller.end())));
        const auto refusal = fmt::format("[E] VirtualProtect failed with code: 0x{:08X} for 5 bytes at 0x{:X}", code,
            source);
        EXPECT_EQ(log.lines(), (std::vector<std::string>{ "[D] Refused => 14B / 64B (21.88%)", refusal, refusal }));

        trampoline.release_memory();
        ::UnmapViewOfFile(view);
        ::CloseHandle(section);
    }
}
