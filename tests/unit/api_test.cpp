/*
 * Checks how SFSE::Init and detail::QueryInterface behave against a host whose answers the tests
 * control. Each test that talks to FakeHost resets it, sets the versions and offers it wants,
 * takes a load interface from it and then compares returned pointers, recorded queries and
 * captured log lines. FakeHost's state is static and so carries over from one test to the next,
 * which is why the reset comes first. A LogCapture has to exist before the call whose lines it is
 * to hold. The state SFSE::Init fills belongs to the process, so a single test walks through it
 * from the first queued callback to late registration.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include <windows.h>

#include "GameFolder.h"
#include "LogCapture.h"
#include "SFSE/API.h"
#include "common/WideText.h"

// This test program is the plug-in here: SFSE::Init reads the record back from the module's own export.
extern "C" {
__declspec(dllexport) SFSE::PluginVersionRecord SFSEPlugin_Version{
    SFSE::PluginVersionRecord::kVersion,
    (1u << 24) | (2u << 16) | (3u << 4) | 4u,
    // 255 characters, then the terminating zero byte
    "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN"
    "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN"
    "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN",
    "Test Author",
    2,
    8,
    {},
};
}

namespace
{
    using testing::ElementsAre;

    // A stand-in host whose interface records report the versions a test chooses.
    struct FakeHost
    {
        // Static because the host's calls are plain function pointers with no context argument.
        // The tests compare the addresses of these records with the pointers they get back.
        static inline SFSE::MessagingInterface messaging{};
        static inline SFSE::TrampolineInterface trampoline{};
        static inline SFSE::MenuInterface menu{};
        static inline SFSE::TaskInterface task{};
        // Indexed by interface id, which starts at 1; slot 0 only keeps the index equal to the id.
        static inline bool offer[5]{ false, true, true, true, true };
        static inline std::vector<std::uint32_t> queries;
        static inline int handleCalls = 0;

        static void* query(std::uint32_t a_id)
        {
            // Recorded before the check, so a refused id shows up in queries as well.
            queries.push_back(a_id);
            // The range test must come first, as it keeps offer from being read out of bounds.
            if (a_id < 1 || a_id > 4 || !offer[a_id]) {
                return nullptr;
            }
            // The position is the id: 1 messaging, 2 trampoline, 3 menu, 4 task. The type is lost
            // here, so a wrong order would hand out a record under another interface's type.
            void* records[] = { nullptr, &messaging, &trampoline, &menu, &task };
            return records[a_id];
        }

        static SFSE::PluginHandle handle()
        {
            ++handleCalls;
            return 7;
        }

        static SFSE::LoadInterface load()
        {
            SFSE::LoadInterface intfc{};
            intfc.queryInterface = &query;
            intfc.getPluginHandle = &handle;
            return intfc;
        }

        // Gives all four records the same version, offers everything and forgets past calls. Tests
        // change single versions or offers after it, since it would overwrite them.
        static void reset(std::uint32_t a_version)
        {
            messaging.interfaceVersion = trampoline.interfaceVersion = menu.interfaceVersion = task.interfaceVersion =
                a_version;
            for (auto& o : offer) {
                o = true;
            }
            queries.clear();
            handleCalls = 0;
        }
    };

    int warnings(const testsupport::LogCapture& a_log)
    {
        int count = 0;
        for (const auto& line : a_log.lines()) {
            // The comparison adds 1 or 0. It takes the whole line, level tag included, so a
            // reworded warning counts as none.
            count += line == "[W] interface definition is out of date";
        }
        return count;
    }

    // Each warning is followed by the line that names the interface, the version offered and the newest known.
    std::vector<std::string> named_versions(const testsupport::LogCapture& a_log)
    {
        std::vector<std::string> named;
        const auto lines = a_log.lines();
        // Written as i + 1 < size because size() - 1 would wrap round on an empty log. A warning
        // on the last line has no line after it and is left out.
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            if (lines[i] == "[W] interface definition is out of date") {
                named.push_back(lines[i + 1]);
            }
        }
        return named;
    }

    // The four versions stand in id order, and named lists the expected lines in the order the
    // test queries. It defaults to empty for cases without warnings.
    struct VersionCase
    {
        std::uint32_t messaging, trampoline, menu, task;
        int expectedWarnings;
        std::vector<std::string> named{};
    };

    // Builds the expected line, tag included: named("menu", 3, 2) gives "[I] SFSE menu interface
    // is version 3; the newest this plug-in knows is version 2".
    std::string named(const char* a_interface, int a_version, int a_newest)
    {
        return "[I] SFSE " + std::string(a_interface) + " interface is version " + std::to_string(a_version) +
               "; the newest this plug-in knows is version " + std::to_string(a_newest);
    }

    class InterfaceVersions : public testing::TestWithParam<VersionCase>
    {};

    TEST_P(InterfaceVersions, WarnOncePerInterfaceAboveItsLimitAndKeepIt)
    {
        const auto& c = GetParam();
        FakeHost::reset(0);
        FakeHost::messaging.interfaceVersion = c.messaging;
        FakeHost::trampoline.interfaceVersion = c.trampoline;
        FakeHost::menu.interfaceVersion = c.menu;
        FakeHost::task.interfaceVersion = c.task;
        const auto intfc = FakeHost::load();
        testsupport::LogCapture log;

        // The record's own address is expected even when its version is too new: the warning does
        // not withhold the interface.
        EXPECT_EQ(SFSE::detail::QueryInterface<SFSE::MessagingInterface>(intfc), &FakeHost::messaging);
        EXPECT_EQ(SFSE::detail::QueryInterface<SFSE::TrampolineInterface>(intfc), &FakeHost::trampoline);
        EXPECT_EQ(SFSE::detail::QueryInterface<SFSE::MenuInterface>(intfc), &FakeHost::menu);
        EXPECT_EQ(SFSE::detail::QueryInterface<SFSE::TaskInterface>(intfc), &FakeHost::task);
        EXPECT_EQ(warnings(log), c.expectedWarnings) << log.text();
        EXPECT_THAT(named_versions(log), testing::ContainerEq(c.named)) << log.text();
        EXPECT_THAT(FakeHost::queries, ElementsAre(1u, 2u, 3u, 4u));
    }

    // The limits are 1, 1, 2 and 1, so menu version 2 passes silently while task version 2 warns.
    // The single-interface cases show that each limit is checked against its own record.
    INSTANTIATE_TEST_SUITE_P(Limits, InterfaceVersions,
        testing::Values(VersionCase{ 0, 0, 0, 0, 0 },  // version 0 is accepted silently
            VersionCase{ 1, 1, 2, 1, 0 },              // at the limits
            VersionCase{ 2, 1, 2, 1, 1, { named("messaging", 2, 1) } },
            VersionCase{ 1, 2, 2, 1, 1, { named("trampoline", 2, 1) } },
            VersionCase{ 1, 1, 3, 1, 1, { named("menu", 3, 2) } },
            VersionCase{ 1, 1, 2, 2, 1, { named("task", 2, 1) } },
            VersionCase{ 9, 9, 9, 9, 4,
                { named("messaging", 9, 1), named("trampoline", 9, 1), named("menu", 9, 2), named("task", 9, 1) } }));

    TEST(InterfaceQuery, AnInterfaceTheHostLacksIsNullWithoutAWarning)
    {
        // Version 99 is above every limit, so a warning would appear if a record were examined
        // despite the refusal.
        FakeHost::reset(99);
        FakeHost::offer[2] = false;
        const auto intfc = FakeHost::load();
        testsupport::LogCapture log;

        EXPECT_EQ(SFSE::detail::QueryInterface<SFSE::TrampolineInterface>(intfc), nullptr);
        EXPECT_EQ(warnings(log), 0);
    }

    // SFSE::Init's one-time step runs once per process, so the whole life of the host state is one test.
    TEST(Init, FillsTheHostStateOnceAndRepeatsOnlyTheNameLine)
    {
        FakeHost::reset(1);
        FakeHost::offer[3] = false;  // no menu interface
        // The only version above its limit here, so exactly one warning pair is expected among the
        // start-up lines.
        FakeHost::task.interfaceVersion = 2;
        const auto intfc = FakeHost::load();

        // A callback may register another: it runs in the same pass, after those already queued.
        std::vector<int> calls;
        SFSE::RegisterForInit([&] {
            calls.push_back(1);
            SFSE::RegisterForInit([&] { calls.push_back(3); });
        });
        SFSE::RegisterForInit([&] { calls.push_back(2); });

        // SFSE::Init identifies the game (this program's version resource) and loads its address library first.
        const testsupport::GameFolder game{ "api-init", REL::Version{ 1, 0, 1, 0 } };

        const std::string name(255, 'N');
        {
            testsupport::LogCapture log;
            SFSE::Init(&intfc, false);
            wchar_t exe[4096]{};
            ::GetModuleFileNameW(nullptr, exe, 4096);
            const auto lines = log.lines();
            // Fatal on failure, because the checks below index the lines directly.
            ASSERT_EQ(lines.size(), 5u) << log.text();
            EXPECT_EQ(lines[0], "[I] " + name + " v1.2.3.4");
            EXPECT_EQ(lines[1],
                "[I] Game version 1.0.1.0, Microsoft Store edition, executable " + common::to_utf8(exe));
            const auto library = "[I] Address library " + common::to_utf8(game.library().wstring()) +
                                 ": 1 entries, shared table ";
            EXPECT_EQ(lines[2].substr(0, library.size()), library);
            // Both wordings are accepted, since the shared table may already exist, and the time
            // varies from run to run; only its two decimals are fixed.
            EXPECT_TRUE(std::regex_match(lines[2].substr(library.size()),
                std::regex(R"((made by this plug-in|found made by another plug-in) in \d+\.\d\d ms)")))
                << lines[2];
            EXPECT_EQ(lines[3], "[W] interface definition is out of date");
            EXPECT_EQ(lines[4], "[I] SFSE task interface is version 2; the newest this plug-in knows is version 1");
        }
        EXPECT_EQ(SFSE::GetPluginName(), name);
        EXPECT_EQ(SFSE::GetPluginAuthor(), "Test Author");
        EXPECT_EQ(SFSE::GetPluginVersion(), (REL::Version{ 1, 2, 3, 4 }));
        EXPECT_EQ(SFSE::GetPluginHandle(), 7u);
        EXPECT_EQ(SFSE::GetMessagingInterface(), &FakeHost::messaging);
        EXPECT_EQ(SFSE::GetTrampolineInterface(), &FakeHost::trampoline);
        EXPECT_EQ(SFSE::GetMenuInterface(), nullptr);
        EXPECT_EQ(SFSE::GetTaskInterface(), &FakeHost::task);
        EXPECT_TRUE(SFSE::HostState::get().initialised);
        EXPECT_TRUE(SFSE::HostState::get().initCallbacks.empty());
        EXPECT_THAT(calls, ElementsAre(1, 2, 3));
        // The menu's id 3 is among them: it was asked for and refused, not skipped.
        EXPECT_THAT(FakeHost::queries, ElementsAre(1u, 2u, 3u, 4u));
        EXPECT_EQ(FakeHost::handleCalls, 1);

        // A second call repeats the name line but asks the host nothing and runs no callback again.
        FakeHost::queries.clear();
        {
            testsupport::LogCapture log;
            SFSE::Init(&intfc, false);
            EXPECT_THAT(log.lines(), ElementsAre("[I] " + name + " v1.2.3.4"));
        }
        EXPECT_TRUE(FakeHost::queries.empty());
        EXPECT_EQ(FakeHost::handleCalls, 1);
        EXPECT_THAT(calls, ElementsAre(1, 2, 3));

        // Too late to queue: it runs at once, on the caller's thread, and so does one it registers.
        SFSE::RegisterForInit([&] {
            // The nested registration runs inside its own call, before 6 is added. Had it been
            // queued, the order would end 4, 6, 5.
            calls.push_back(4);
            SFSE::RegisterForInit([&] { calls.push_back(5); });
            calls.push_back(6);
        });
        EXPECT_THAT(calls, ElementsAre(1, 2, 3, 4, 5, 6));
        EXPECT_TRUE(SFSE::HostState::get().initCallbacks.empty());
    }

    // Init ends the process here, so it runs in a child. GoogleTest runs suites whose names end in
    // DeathTest ahead of the others, and the empty pattern accepts whatever the child writes to
    // standard error.
    TEST(InitDeathTest, NullLoadInterfaceIsFatalWithExitCodeOne)
    {
        EXPECT_EXIT(
            {
                testsupport::LogCapture log;  // keep the child's console quiet; the box returns at once here
                SFSE::Init(nullptr, false);
            },
            testing::ExitedWithCode(1), "");
    }
}
