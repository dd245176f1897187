#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GameFolder.h"
#include "LogCapture.h"
#include "SFSE/API.h"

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
        static inline SFSE::MessagingInterface messaging{};
        static inline SFSE::TrampolineInterface trampoline{};
        static inline SFSE::MenuInterface menu{};
        static inline SFSE::TaskInterface task{};
        static inline bool offer[5]{ false, true, true, true, true };
        static inline std::vector<std::uint32_t> queries;
        static inline int handleCalls = 0;

        static void* query(std::uint32_t a_id)
        {
            queries.push_back(a_id);
            if (a_id < 1 || a_id > 4 || !offer[a_id]) {
                return nullptr;
            }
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
            count += line == "[W] interface definition is out of date";
        }
        return count;
    }

    struct VersionCase
    {
        std::uint32_t messaging, trampoline, menu, task;
        int expectedWarnings;
    };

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

        EXPECT_EQ(SFSE::detail::QueryInterface<SFSE::MessagingInterface>(intfc), &FakeHost::messaging);
        EXPECT_EQ(SFSE::detail::QueryInterface<SFSE::TrampolineInterface>(intfc), &FakeHost::trampoline);
        EXPECT_EQ(SFSE::detail::QueryInterface<SFSE::MenuInterface>(intfc), &FakeHost::menu);
        EXPECT_EQ(SFSE::detail::QueryInterface<SFSE::TaskInterface>(intfc), &FakeHost::task);
        EXPECT_EQ(warnings(log), c.expectedWarnings) << log.text();
        EXPECT_THAT(FakeHost::queries, ElementsAre(1u, 2u, 3u, 4u));
    }

    INSTANTIATE_TEST_SUITE_P(Limits, InterfaceVersions,
        testing::Values(VersionCase{ 0, 0, 0, 0, 0 },  // version 0 is accepted silently
            VersionCase{ 1, 1, 2, 1, 0 },              // at the limits
            VersionCase{ 2, 1, 2, 1, 1 },              // messaging newer
            VersionCase{ 1, 2, 2, 1, 1 },              // trampoline newer
            VersionCase{ 1, 1, 3, 1, 1 },              // menu newer
            VersionCase{ 1, 1, 2, 2, 1 },              // task newer
            VersionCase{ 9, 9, 9, 9, 4 }));

    TEST(InterfaceQuery, AnInterfaceTheHostLacksIsNullWithoutAWarning)
    {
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
            EXPECT_THAT(log.lines(),
                ElementsAre("[I] " + name + " v1.2.3.4", "[W] interface definition is out of date"));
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
            calls.push_back(4);
            SFSE::RegisterForInit([&] { calls.push_back(5); });
            calls.push_back(6);
        });
        EXPECT_THAT(calls, ElementsAre(1, 2, 3, 4, 5, 6));
        EXPECT_TRUE(SFSE::HostState::get().initCallbacks.empty());
    }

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
