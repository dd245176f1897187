// The console hook patched into the stand-in game's real GetReferencedObject, in this process: this test
// program is the game (it links the game's routines and carries a game version resource) and the plug-in (it
// links the plug-in's code), and the extender's message arrives through the plug-in's own listener.
//
// The patch is made once per process, so the suites run in the order written: before the message, the
// install, lookups through the patched routine, then the repeated message.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "Game.h"
#include "GameRoutines.h"
#include "GetReferencedObjectPatch.h"
#include "GetReferencedObjectStub.h"
#include "InProcessGame.h"
#include "Latch.h"
#include "LogCapture.h"
#include "LookupReferencedObject.h"
#include "Plugin.h"
#include "REL/IDDatabase.h"
#include "REL/Relocation.h"
#include "SFSE/API.h"
#include "SFSE/Trampoline.h"

// Set by a test: the next allocation of the program throws std::bad_alloc, as one under memory pressure would.
namespace
{
    std::atomic<bool> g_failNextAllocation{ false };
}

void* operator new(std::size_t a_size)
{
    if (g_failNextAllocation.exchange(false)) {
        throw std::bad_alloc();
    }
    if (auto* memory = std::malloc(a_size ? a_size : 1)) {
        return memory;
    }
    throw std::bad_alloc();
}

// GCC sees free() given what operator new returned; here operator new is malloc().
#if defined(__GNUC__) && !defined(__clang__)
#    pragma GCC diagnostic push
#    pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* a_memory) noexcept { std::free(a_memory); }
void operator delete(void* a_memory, std::size_t) noexcept { std::free(a_memory); }
#if defined(__GNUC__) && !defined(__clang__)
#    pragma GCC diagnostic pop
#endif

namespace
{
    namespace game = sandbox::game;
    using Hooks::hkGetReferencedObject::kCutOffset;
    using Hooks::hkGetReferencedObject::kCutSize;
    using Hooks::hkGetReferencedObject::kResumeOffset;

    constexpr std::size_t kRoutineSpan = 420;  // past the routine's last byte

    // The game's world for this process: a working folder with the address library of this program's build,
    // the plug-in initialised against a host that offers its branch pool and nothing else (the listener is
    // called directly), its trampoline reserved.
    class GameWorld : public testing::Environment
    {
    public:
        static inline std::vector<std::uint8_t> original;

        void SetUp() override
        {
            original = game::routine_bytes(0, kRoutineSpan);
            ASSERT_TRUE(sandbox::inprocess::enter_game_folder("quillfern-hook"));
            sandbox::inprocess::load_plugin();
        }
    };

    const auto* const g_world = testing::AddGlobalTestEnvironment(new GameWorld);

    void send_message(std::uint32_t a_type)
    {
        SFSE::MessagingInterface::Message message{ "SFSE", a_type, 0, nullptr };
        Plugin::MessageListener(&message);
    }

    std::vector<std::uint8_t> trampoline_bytes(std::size_t a_offset, std::size_t a_count)
    {
        const auto* memory = static_cast<const std::uint8_t*>(SFSE::DefaultTrampoline().get_memory());
        return { memory + a_offset, memory + a_offset + a_count };
    }

    std::uintptr_t routine() { return game::get_referenced_object_address(); }

    std::string show(const char* a_text) { return a_text ? '"' + std::string(a_text) + '"' : "(null)"; }

    // --- Nothing thrown goes back into the extender ---------------------------------------------------------

    TEST(Generator, BufferIsPlainReadWriteMemory)
    {
        const Hooks::hkGetReferencedObject::GetReferencedObjectPatch patch(0x1111, 0x2222);
        MEMORY_BASIC_INFORMATION mbi{};
        ASSERT_NE(::VirtualQuery(patch.getCode(), &mbi, sizeof(mbi)), 0u);
        EXPECT_EQ(mbi.Protect, static_cast<DWORD>(PAGE_READWRITE));
        EXPECT_EQ(patch.getSize(), 39u);
    }

    // In a child, so that this process's one install stays for the suites below.
    TEST(ListenerDeathTest, AThrowDuringTheInstallIsLoggedAndTheRoutineStaysAsItWas)
    {
        EXPECT_EXIT(
            {
                bool logged = false;
                {
                    testsupport::LogCapture log;
                    g_failNextAllocation = true;
                    send_message(0);
                    const auto lines = log.lines();
                    logged = std::find(lines.begin(), lines.end(),
                                 "[E] failed to hook GetReferencedObject: std::bad_alloc") != lines.end();
                    std::fprintf(stderr, "%s", log.text().c_str());
                }
                const bool untouched = game::routine_bytes(0, kRoutineSpan) == GameWorld::original;
                std::exit(logged && untouched ? 0 : 3);
            },
            testing::ExitedWithCode(0), "");
    }

    // In a child too. A game thread that is to return into the cut (a word on its stack that points there, which the
    // live write must take for a return address) keeps the jump out: the install says why, claims nothing, and the
    // routine stays the game's own.
    TEST(ListenerDeathTest, AThreadToReturnIntoTheCutKeepsTheJumpOutAndTheInstallSaysSo)
    {
        EXPECT_EXIT(
            {
                std::atomic<bool> release{ false };
                testsupport::Latch parked(1);
                std::thread gameThread([&] {
                    volatile std::uintptr_t returnAddress = routine() + kCutOffset + 5;
                    parked.count_down();
                    while (!release.load()) {
                        ::Sleep(1);
                    }
                    (void)returnAddress;
                });
                parked.wait();
                bool truthful = false;
                {
                    testsupport::LogCapture log;
                    send_message(0);
                    const auto lines = log.lines();
                    const auto logged = [&](const std::string& a_part) {
                        return std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& a_line) { return a_line.find(a_part) != std::string::npos; });
                    };
                    truthful = logged("stayed in use for 2000 ms; its 47 bytes were left as they were") &&
                               logged("[E] GetReferencedObject is left as it was: editor IDs are off") &&
                               !logged("Console hook installed");
                    std::fprintf(stderr, "%s", log.text().c_str());
                }
                release = true;
                gameThread.join();
                const bool untouched = game::routine_bytes(0, kRoutineSpan) == GameWorld::original &&
                                       game::resolve_reference("Iron") == nullptr;
                std::exit(truthful && untouched ? 0 : 3);
            },
            testing::ExitedWithCode(0), "");
    }

    // --- Before the message -------------------------------------------------------------------------------

    TEST(BeforeTheMessage, RoutineIsUntouchedAndThePluginNeverRuns)
    {
        {
            testsupport::LogCapture log;
            for (const std::uint32_t type : { 1u, 2u, 3u, 4u, 0xFFFF'FFFFu }) {
                send_message(type);
            }
            EXPECT_EQ(log.text(), "");
        }
        EXPECT_EQ(game::routine_bytes(0, kRoutineSpan), GameWorld::original);
        EXPECT_EQ(SFSE::DefaultTrampoline().get_used(), 0u);

        game::reset_counters();
        // The game's own path: plain form IDs only, and no interned strings.
        EXPECT_EQ(game::resolve_reference("ABBA"), game::find_form(0xABBA));
        EXPECT_EQ(game::resolve_reference("Iron"), nullptr);
        EXPECT_EQ(game::resolve_reference("0x14"), nullptr);
        EXPECT_EQ(game::counters().interns, 0u);
        EXPECT_EQ(game::counters().editorIDLookups, 0u);

        // A game routine below GetReferencedObject throws, and the game catches it above.
        const auto caught = game::resolve_reference_caught("BADF00D");
        EXPECT_TRUE(caught.caught);
        EXPECT_EQ(game::counters().lastFormID, game::kThrowingFormID);
    }

    // --- The install --------------------------------------------------------------------------------------

    TEST(Install, JumpFillAndTrampolineLayout)
    {
        {
            testsupport::LogCapture log(spdlog::level::info);
            send_message(0);
            EXPECT_EQ(log.lines(), std::vector<std::string>{ fmt::format(
                                       "[I] Console hook installed in GetReferencedObject at 0x{:X}", routine()) });
        }

        const auto cut = game::routine_bytes(kCutOffset, kCutSize);
        ASSERT_EQ(cut[0], 0xE9);
        std::int32_t displacement = 0;
        std::memcpy(&displacement, cut.data() + 1, 4);
        const auto jumpStub = routine() + kCutOffset + 5 + static_cast<std::intptr_t>(displacement);
        EXPECT_TRUE(std::all_of(cut.begin() + 5, cut.end(), [](std::uint8_t b) { return b == 0x90; }));

        // Nothing outside the cut changed.
        const auto now = game::routine_bytes(0, kRoutineSpan);
        EXPECT_TRUE(std::equal(now.begin(), now.begin() + kCutOffset, GameWorld::original.begin()));
        EXPECT_TRUE(std::equal(now.begin() + kResumeOffset, now.end(), GameWorld::original.begin() + kResumeOffset));

        // The generated stub first, the jump stub right behind it: 53 of the 64 bytes.
        auto& trampoline = SFSE::DefaultTrampoline();
        const auto base = reinterpret_cast<std::uintptr_t>(trampoline.get_memory());
        EXPECT_EQ(trampoline.get_capacity(), 64u);
        EXPECT_EQ(trampoline.get_used(), 53u);
        EXPECT_EQ(jumpStub, base + 39);

        const auto stub = Hooks::hkGetReferencedObject::make_stub_bytes(
            reinterpret_cast<std::uintptr_t>(&Hooks::LookupReferencedObject), routine() + kResumeOffset);
        EXPECT_EQ(trampoline_bytes(0, 39), std::vector<std::uint8_t>(stub.begin(), stub.end()));

        std::vector<std::uint8_t> expectedJump{ 0xFF, 0x25, 0, 0, 0, 0 };
        for (int i = 0; i < 8; ++i) {
            expectedJump.push_back(static_cast<std::uint8_t>(base >> (8 * i)));
        }
        EXPECT_EQ(trampoline_bytes(39, 14), expectedJump);
    }

    // --- Lookups through the patched routine --------------------------------------------------------------

    struct LookupCase
    {
        const char* text;
        std::uint32_t formID;      // of the expected form; 0 for null
        bool formIDCall;           // FindFormByFormID called ...
        std::uint32_t calledWith;  // ... with this
    };

    // The editor ID comes first (ABBA names form 0x10001, not 0xABBA); a kind-3 form counts as not found by
    // editor ID (BEEF, DEAD, QuestMarker) but is returned by form ID (3333); the text reads as strtoul reads it.
    const LookupCase kLookups[] = {
        { "ABBA", 0x0001'0001, false, 0 },
        { "Iron", 0x14, false, 0 },
        { "BEEF", 0xBEEF, true, 0xBEEF },
        { "DEAD", 0, true, 0xDEAD },
        { "QuestMarker", 0, false, 0 },
        { "14", 0x14, true, 0x14 },
        { "0x14", 0x14, true, 0x14 },
        { "+14", 0x14, true, 0x14 },
        { "14zz", 0x14, true, 0x14 },
        { "  14", 0x14, true, 0x14 },
        { "0", 0, false, 0 },
        { "zz", 0, false, 0 },
        { "0x", 0, false, 0 },
        { "", 0, false, 0 },
        { "-1", 0xFFFF'FFFF, true, 0xFFFF'FFFF },
        { "123456789", 0xFFFF'FFFF, true, 0xFFFF'FFFF },
        { "3333", 0x3333, true, 0x3333 },
        { "HiddenMarker", 0, false, 0 },
        { "abba", 0xABBA, true, 0xABBA },
        { nullptr, 0, false, 0 },
    };

    const game::Form* expected_form(const LookupCase& a_case)
    {
        return a_case.formID ? game::find_form(a_case.formID) : nullptr;
    }

    TEST(PatchedLookup, ManyThreadsAtFirstUse)
    {
        // The first lookups of the process, on many threads at once: the install resolved the four host routines,
        // so none of them goes to the address library.
        constexpr int kThreads = 16;
        constexpr int kRounds = 200;
        testsupport::Latch start(kThreads);
        std::atomic<int> wrong{ 0 };
        std::vector<std::thread> threads;
        game::reset_counters();
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                for (int round = 0; round < kRounds; ++round) {
                    const auto& c = kLookups[static_cast<std::size_t>(t + round) % std::size(kLookups)];
                    if (game::resolve_reference(c.text) != expected_form(c)) {
                        ++wrong;
                    }
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(wrong.load(), 0);
        const auto n = game::counters();
        EXPECT_EQ(n.editorIDLookups, std::uint64_t{ kThreads } * kRounds);
        EXPECT_EQ(n.releases, n.editorIDLookups);
        EXPECT_EQ(game::live_strings(), 0);
        EXPECT_EQ(n.unknownReleases, 0u);
        EXPECT_EQ(n.misalignedCalls, 0u);
        EXPECT_EQ(n.clobberedRegisters, 0u);

        // Every call site has its address now: point the library at a routine that only counts. A site that
        // looked again would call it and get null.
        auto table = REL::IDDatabase::get().table();
        auto* entries = const_cast<REL::database::id_offset*>(table.data());
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (entries[i].id != game::kGetReferencedObjectID) {
                entries[i].offset = game::stale_routine_offset();
            }
        }
        game::reset_counters();
        for (const auto& c : kLookups) {
            EXPECT_EQ(game::resolve_reference(c.text), expected_form(c)) << show(c.text);
        }
        EXPECT_EQ(game::counters().staleCalls, 0u);
    }

    TEST(PatchedLookup, EveryCaseWithItsHostCalls)
    {
        for (const auto& c : kLookups) {
            game::reset_counters();
            EXPECT_EQ(game::resolve_reference(c.text), expected_form(c)) << show(c.text);

            const auto n = game::counters();
            EXPECT_EQ(n.interns, c.text ? 1u : 0u) << show(c.text);
            EXPECT_EQ(n.badInternFlags, 0u) << show(c.text);
            EXPECT_EQ(n.editorIDLookups, 1u) << show(c.text);
            EXPECT_EQ(n.releases, 1u) << show(c.text);
            EXPECT_EQ(n.unknownReleases, 0u) << show(c.text);
            EXPECT_EQ(game::live_strings(), 0) << show(c.text);
            EXPECT_EQ(n.formIDLookups, c.formIDCall ? 1u : 0u) << show(c.text);
            if (c.formIDCall) {
                EXPECT_EQ(n.lastFormID, c.calledWith) << show(c.text);
            }
            EXPECT_EQ(n.misalignedCalls, 0u) << show(c.text);
            EXPECT_EQ(n.clobberedRegisters, 0u) << show(c.text);
            EXPECT_EQ(n.staleCalls, 0u) << show(c.text);
        }
    }

    TEST(PatchedLookup, AGameExceptionBelowTheLookupIsCaughtAboveTheRoutineAsBefore)
    {
        // Thrown in FindFormByFormID, it unwinds through the lookup, the stub and GetReferencedObject's frame.
        for (int round = 0; round < 3; ++round) {
            game::reset_counters();
            const auto caught = game::resolve_reference_caught("BADF00D");
            EXPECT_TRUE(caught.caught);
            EXPECT_EQ(caught.form, nullptr);
            const auto n = game::counters();
            EXPECT_EQ(n.editorIDLookups, 1u);  // through the hook
            EXPECT_EQ(n.lastFormID, game::kThrowingFormID);
            EXPECT_EQ(game::live_strings(), 0);
            // and the console goes on
            EXPECT_EQ(game::resolve_reference_caught("Iron").form, game::find_form(0x14));
        }
    }

    // --- The repeated message -----------------------------------------------------------------------------

    TEST(RepeatedMessage, LeavesTheWorkingPatchAndWarnsOnce)
    {
        const auto patched = game::routine_bytes(0, kRoutineSpan);
        const auto stubs = trampoline_bytes(0, 64);

        testsupport::LogCapture log;
        const std::string warning = "[W] GetReferencedObject is already hooked; ignoring the repeated install";
        const std::string nothing = "[I] SFSE message 0 arrived but installed nothing";
        send_message(0);
        EXPECT_EQ(log.lines(), (std::vector<std::string>{ warning, nothing }));
        send_message(0);
        EXPECT_EQ(log.lines(), (std::vector<std::string>{ warning, nothing, warning, nothing }));
        EXPECT_EQ(game::routine_bytes(0, kRoutineSpan), patched);
        EXPECT_EQ(trampoline_bytes(0, 64), stubs);
        EXPECT_EQ(SFSE::DefaultTrampoline().get_used(), 53u);

        for (const auto* text : { "ABBA", "BEEF", "0x14", "zz" }) {
            const auto it = std::find_if(std::begin(kLookups), std::end(kLookups),
                [&](const LookupCase& c) { return c.text && std::strcmp(c.text, text) == 0; });
            EXPECT_EQ(game::resolve_reference(text), expected_form(*it)) << text;
        }
    }
}

namespace
{
    // --- Installing while the game runs the routine ------------------------------------------------------

    // What the stand-in's own code gives for a text: plain hexadecimal form IDs only.
    const game::Form* game_own_form(const char* a_text)
    {
        const auto formID = sandbox_ReadPlainFormID(a_text);
        return formID ? game::find_form(formID) : nullptr;
    }

    // The routine as the hook leaves it: the jump to a_jumpStub, then filler to the end of the cut.
    std::vector<std::uint8_t> patched_routine(std::uintptr_t a_jumpStub)
    {
        auto bytes = GameWorld::original;
        const auto displacement = static_cast<std::int32_t>(a_jumpStub - (routine() + kCutOffset + 5));
        bytes[kCutOffset] = 0xE9;
        std::memcpy(bytes.data() + kCutOffset + 1, &displacement, 4);
        std::fill(bytes.begin() + kCutOffset + 5, bytes.begin() + kResumeOffset, std::uint8_t{ 0x90 });
        return bytes;
    }

    void install_under_load(int a_threads, int a_rounds);

    // Threads resolve references through the routine without pause while the cut is patched, round after round,
    // each time with a fresh stub. Every answer must be the game's own or the hook's: a torn instruction, a
    // half-made stub or a thread left in the cut's old code while it turns into filler would fault or give
    // something else. Between rounds the threads park while the game's own bytes are put back.
    TEST(InstallUnderLoad, ThreadsRunningTheRoutineSeeNoFaultAndNoWrongForm)
    {
        struct Load
        {
            int threads;
            int rounds;
        };
        for (const auto [kThreads, kRounds] : { Load{ 1, 50 }, Load{ 4, 100 } }) {
            SCOPED_TRACE(std::to_string(kThreads) + " thread(s), " + std::to_string(kRounds) + " rounds");
            install_under_load(kThreads, kRounds);
        }
    }

    void install_under_load(int kThreads, int kRounds)
    {
        const auto source = routine() + kCutOffset;
        const std::vector<std::uint8_t> gameCut(GameWorld::original.begin() + kCutOffset,
            GameWorld::original.begin() + kResumeOffset);

        SFSE::Trampoline trampoline{ "Install Rounds" };
        trampoline.create(static_cast<std::size_t>(kRounds) * 53, reinterpret_cast<const void*>(routine()));

        std::atomic<bool> stop{ false };
        std::atomic<bool> park{ false };
        std::atomic<int> parked{ 0 };
        std::atomic<std::uint64_t> resolved{ 0 };
        std::atomic<std::uint64_t> wrong{ 0 };
        std::atomic<std::uint64_t> hooked{ 0 };
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (std::size_t i = static_cast<std::size_t>(t); !stop.load(); ++i) {
                    if (park.load()) {
                        ++parked;
                        while (park.load()) {
                            std::this_thread::yield();
                        }
                        --parked;
                    }
                    const auto& c = kLookups[i % std::size(kLookups)];
                    const auto* form = game::resolve_reference(c.text);
                    if (form != game_own_form(c.text) && form != expected_form(c)) {
                        wrong.fetch_add(1);
                    } else if (form != game_own_form(c.text)) {
                        hooked.fetch_add(1, std::memory_order_relaxed);
                    }
                    resolved.fetch_add(1, std::memory_order_relaxed);
                }
            });
        }
        const auto let_run = [&] {
            const auto from = resolved.load();
            while (resolved.load() < from + 2'000) {
                std::this_thread::yield();
            }
        };

        const auto lookup = reinterpret_cast<std::uintptr_t>(&Hooks::LookupReferencedObject);
        int patchedRounds = 0;
        for (int round = 0; round < kRounds; ++round) {
            park = true;
            while (parked.load() < kThreads) {
                std::this_thread::yield();
            }
            SFSE::protected_write(source, gameCut.data(), gameCut.size());
            park = false;
            let_run();

            const Hooks::hkGetReferencedObject::GetReferencedObjectPatch patch(lookup, routine() + kResumeOffset);
            const auto* stub = trampoline.allocate_code(patch);
            if (!trampoline.write_jump_over(source, reinterpret_cast<std::uintptr_t>(stub), kCutSize)) {
                ADD_FAILURE() << "round " << round << ": the cut stayed in use";
                break;
            }
            if (game::routine_bytes(0, kRoutineSpan) != patched_routine(reinterpret_cast<std::uintptr_t>(stub) + 39)) {
                ADD_FAILURE() << "round " << round << ": not the bytes the hook writes";
                break;
            }
            let_run();
            ++patchedRounds;
        }
        stop = true;
        park = false;
        for (auto& thread : threads) {
            thread.join();
        }
        // The trampoline goes now: the cut must not lead into it any more.
        SFSE::protected_write(source, gameCut.data(), gameCut.size());

        EXPECT_EQ(patchedRounds, kRounds);
        EXPECT_EQ(wrong.load(), 0u) << "of " << resolved.load();
        EXPECT_GT(hooked.load(), 0u);
        const auto n = game::counters();
        EXPECT_EQ(n.misalignedCalls, 0u);
        EXPECT_EQ(n.clobberedRegisters, 0u);
        EXPECT_EQ(game::live_strings(), 0);
    }
}
