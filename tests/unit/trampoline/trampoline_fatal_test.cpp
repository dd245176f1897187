// Conditions the trampoline cannot go on from. Each runs in a child process (this program re-run with
// one disabled test selected), since a fatal report ends the process.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "ChildProcess.h"
#include "SFSE/Trampoline.h"
#include "TrampolineTestSupport.h"

namespace
{
    using namespace trampoline_test;

    constexpr wchar_t kSourceMappingVariable[] = L"QUILLFERN_TEST_SOURCE_MAPPING";

    void say(const char* a_text)
    {
        std::fputs(a_text, stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

    TEST(TrampolineFatalChild, DISABLED_ZeroSize)
    {
        SFSE::Trampoline trampoline{ "Zero" };
        trampoline.create(0, reinterpret_cast<const void*>(address_of(&replacement)));
        say("returned");
    }

    TEST(TrampolineFatalChild, DISABLED_NoMemoryInTheWindow)
    {
        // The window starts just below the top of the user address space: the one free region there cannot
        // be reserved, and the system cannot describe anything above it. A jump at this address reaches down to
        // 0x7FFF'FFFE'0000 exactly, the granule that is tried.
        SFSE::Trampoline trampoline{ "Nowhere" };
        trampoline.create(64, reinterpret_cast<const void*>(0x8000'7FFD'FFFBull));
        say("returned");
    }

    TEST(TrampolineFatalChild, DISABLED_Exhaustion)
    {
        std::array<std::uint8_t, 64> block{};
        SFSE::Trampoline trampoline{ "Full" };
        trampoline.adopt(block.data(), block.size());
        (void)trampoline.allocate(30);
        (void)trampoline.allocate(34);
        say("rest taken");
        (void)trampoline.allocate(1);
        say("returned");
    }

    TEST(TrampolineFatalChild, DISABLED_DefaultWithoutBlock)
    {
        // A plug-in that never called SFSE::ReserveTrampoline writes its first branch.
        (void)SFSE::DefaultTrampoline().allocate(14);
        say("returned");
    }

    TEST(TrampolineFatalChild, DISABLED_OutOfRange)
    {
        // The source is a view of the parent's section, so the parent can see that it stayed untouched.
        wchar_t name[128]{};
        ASSERT_GT(::GetEnvironmentVariableW(kSourceMappingVariable, name, 128), 0u);
        HANDLE section = ::OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name);
        ASSERT_NE(section, nullptr);
        auto* view = ::MapViewOfFile(section, FILE_MAP_ALL_ACCESS | FILE_MAP_EXECUTE, 0, 0, 0);
        ASSERT_NE(view, nullptr);
        const auto source = reinterpret_cast<std::uintptr_t>(view);

        SFSE::Trampoline trampoline{ "Far" };
        trampoline.create(64, reinterpret_cast<const void*>(source + 0x2'0000'0000ull));  // 8 GiB away
        ASSERT_GT(std::abs(distance(source + 5, reinterpret_cast<std::uintptr_t>(trampoline.get_memory()))),
            0x8000'0000ll);
        say("far block");
        trampoline.write_5branch(source, address_of(&replacement));
        say("returned");
    }

    std::string run_fatal_child(const char* a_test)
    {
        std::wstring command = L"\"" + (testsupport::own_directory() / L"trampoline_tests.exe").wstring() +
                               L"\" --gtest_also_run_disabled_tests --gtest_filter=TrampolineFatalChild.DISABLED_";
        for (const char* c = a_test; *c; ++c) {
            command.push_back(static_cast<wchar_t>(*c));
        }
        const auto result = testsupport::run_child(command);
        EXPECT_EQ(result.exitCode, 1u) << result.output;
        EXPECT_EQ(result.output.find("returned"), std::string::npos) << result.output;
        return result.output;
    }

    TEST(TrampolineFatal, EndsTheProcessWithTheMessage)
    {
        struct Case
        {
            const char* test;
            std::vector<std::string> expected;  // in this order in the child's output (spdlog's own logger)
        };
        const Case cases[] = {
            { "ZeroSize", { "[critical]", "] cannot create a trampoline with a zero size" } },
            { "NoMemoryInTheWindow",
                { "[warning]", "] VirtualAlloc failed with code: 0x", "[error]",
                    "] VirtualQuery failed with code: 0x00000057", "[critical]", "] failed to create trampoline" } },
            // The error line says what was asked, what is free and what gives the trampoline its block.
            { "Exhaustion",
                { "rest taken", "[error]",
                    "] Full: asked for 1 byte, 0 of its 64 free: create or adopt gives the trampoline its block; make "
                    "it as large as every hook needs (14 bytes for each jump destination, plus the code copied in)\n",
                    "[critical]", "] Failed to handle allocation request" } },
            { "DefaultWithoutBlock",
                { "[error]",
                    "] Default Trampoline: asked for 14 bytes, and it has no block: SFSE::ReserveTrampoline(bytes), "
                    "after SFSE::Init in SFSEPlugin_Load, gives the trampoline its block\n",
                    "[critical]", "] Failed to handle allocation request" } },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.test);
            const auto output = run_fatal_child(c.test);
            std::size_t at = 0;
            for (const auto& text : c.expected) {
                at = output.find(text, at);
                ASSERT_NE(at, std::string::npos) << "missing \"" << text << "\" in:\n" << output;
            }
        }
    }

    TEST(TrampolineFatal, OutOfRangeWritesNothingAtTheSource)
    {
        const auto name = L"Local\\QuillfernTrampolineSource-" + std::to_wstring(::GetCurrentProcessId());
        HANDLE section = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_EXECUTE_READWRITE, 0, 4096,
            name.c_str());
        ASSERT_NE(section, nullptr);
        auto* view = static_cast<std::uint8_t*>(::MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        ASSERT_NE(view, nullptr);
        std::fill(view, view + 4096, std::uint8_t{ 0x90 });
        ::SetEnvironmentVariableW(kSourceMappingVariable, name.c_str());

        const auto output = run_fatal_child("OutOfRange");
        ::SetEnvironmentVariableW(kSourceMappingVariable, nullptr);
        const auto after = output.find("far block");
        EXPECT_NE(after, std::string::npos) << output;
        EXPECT_NE(output.find("] displacement is out of range", after), std::string::npos) << output;
        EXPECT_EQ(std::vector<std::uint8_t>(view, view + 16), std::vector<std::uint8_t>(16, 0x90));

        ::UnmapViewOfFile(view);
        ::CloseHandle(section);
    }
}
