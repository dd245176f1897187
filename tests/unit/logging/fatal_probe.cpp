// A second plug-in built on the same framework. It sets up its log through SFSE::Init and then ends the game
// with a fatal report, which the product itself only does deep inside its hook, from inside two nested fatal
// contexts while another thread holds one of its own. Tests load it beside Quillfern.dll to see what a fatal
// report after the log set-up leaves behind. With QUILLFERN_FATAL_PROBE_THREADS=<n> in its environment, n
// threads report at once instead, each from inside a context of its own.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "SFSE/API.h"
#include "common/Diagnostics.h"

namespace
{
    // Holds a context of its own until the process ends: it must not show in the main thread's report.
    DWORD WINAPI hold_other_context(void* a_ready)
    {
        const SFSE::FatalContext context{ "the other thread's context" };
        ::SetEvent(a_ready);
        ::Sleep(INFINITE);
        return 0;
    }

    int g_threads = 0;
    std::atomic<int> g_reporting{ 0 };  // threads about to report
    HANDLE g_go = nullptr;

    // Holds the first report between its critical line and its box until every thread is about to report, and
    // a while longer: the other reports are raised while the first is under way.
    class HoldFirstReport : public spdlog::sinks::base_sink<spdlog::details::null_mutex>
    {
    protected:
        void sink_it_(const spdlog::details::log_msg& a_msg) override
        {
            if (a_msg.level != spdlog::level::critical || held_.exchange(true)) {
                return;
            }
            while (g_reporting.load() < g_threads) {
                ::Sleep(1);
            }
            ::Sleep(300);
        }
        void flush_() override {}

    private:
        std::atomic<bool> held_{ false };
    };

    DWORD WINAPI report_with_the_others(void* a_number)
    {
        const auto n = std::to_string(reinterpret_cast<std::uintptr_t>(a_number));
        const SFSE::FatalContext context{ "thread " + n + "'s context" };
        ::WaitForSingleObject(g_go, INFINITE);
        ++g_reporting;
        SFSE::report_fatal("probe thread " + n + " stops the game");
    }

    [[noreturn]] void report_from_threads(int a_threads)
    {
        g_threads = a_threads;
        g_go = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        spdlog::default_logger_raw()->sinks().push_back(std::make_shared<HoldFirstReport>());
        for (int i = 1; i <= a_threads; ++i) {
            ::CreateThread(nullptr, 0, report_with_the_others, reinterpret_cast<void*>(static_cast<std::uintptr_t>(i)),
                0, nullptr);
        }
        ::SetEvent(g_go);
        for (;;) {
            ::Sleep(INFINITE);
        }
    }
}

extern "C" {
__declspec(dllexport) constinit SFSE::PluginVersionRecord SFSEPlugin_Version{
    SFSE::PluginVersionRecord::kVersion,
    0x0102'0034,  // 1.2.3.4
    "FatalProbe",
    "Quillfern tests",
    0,
    0,
    {},
};

__declspec(dllexport) bool SFSEPlugin_Load(const SFSE::LoadInterface* a_sfse)
{
    SFSE::Init(a_sfse);
    if (const auto* threads = std::getenv("QUILLFERN_FATAL_PROBE_THREADS")) {
        report_from_threads(std::atoi(threads));
    }
    const auto ready = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (ready && ::CreateThread(nullptr, 0, hold_other_context, ready, 0, nullptr)) {
        ::WaitForSingleObject(ready, 10'000);
    }
    const SFSE::FatalContext outer{ "the probe's outer context" };
    {
        const SFSE::FatalContext gone{ "a context that has ended" };
    }
    const SFSE::FatalContext inner{ "the probe's inner context" };
    SFSE::report_fatal("probe stops the game");
}
}
