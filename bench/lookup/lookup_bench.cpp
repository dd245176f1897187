// Cost of one console reference through the patched GetReferencedObject, against calling the lookup's four
// host routines directly in the same order. The lookup called on its own shows how the difference splits
// between the plug-in's code and the trip through the game routine and the stub.
// Run under Wine: lookup_bench.exe [iterations]
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <windows.h>

#include "Game.h"
#include "GameRoutines.h"
#include "InProcessGame.h"
#include "LookupReferencedObject.h"
#include "Plugin.h"
#include "SFSE/API.h"

namespace
{
    namespace game = sandbox::game;

    bool set_up_world()
    {
        if (!sandbox::inprocess::enter_game_folder("quillfern-bench")) {
            return false;
        }
        sandbox::inprocess::load_plugin();
        SFSE::MessagingInterface::Message message{ "SFSE", 0, 0, nullptr };
        Plugin::MessageListener(&message);
        return true;
    }

    double now_ns()
    {
        static const double tick = [] {
            LARGE_INTEGER f;
            ::QueryPerformanceFrequency(&f);
            return 1e9 / static_cast<double>(f.QuadPart);
        }();
        LARGE_INTEGER c;
        ::QueryPerformanceCounter(&c);
        return static_cast<double>(c.QuadPart) * tick;
    }

    // Keeps the compiler from dropping the calls whose results are otherwise unused.
    volatile std::uintptr_t g_sink = 0;

    // The three loops start on cache lines of their own: left where the linker happened to put them, the same
    // loop ran up to 5 ns faster or slower from one build to the next, as much as the difference measured.

    // Called as the console calls it: straight into the game routine.
    [[gnu::noinline, gnu::aligned(64)]] void through_patch(const char* a_text, int a_count)
    {
        for (int i = 0; i < a_count; ++i) {
            g_sink = g_sink + reinterpret_cast<std::uintptr_t>(sandbox_GetReferencedObject(a_text));
        }
    }

    [[gnu::noinline, gnu::aligned(64)]] void lookup_alone(const char* a_text, int a_count)
    {
        for (int i = 0; i < a_count; ++i) {
            g_sink = g_sink + reinterpret_cast<std::uintptr_t>(Hooks::LookupReferencedObject(a_text));
        }
    }

    // The same host calls the lookup makes, made directly: intern, find by editor ID, release, and on the
    // form-ID path find by form ID.
    [[gnu::noinline, gnu::aligned(64)]] void direct_calls(const char* a_text, std::uint32_t a_formID, int a_count)
    {
        auto* volatile intern = &sandbox_InternString;
        auto* volatile byEditorID = &sandbox_FindFormByEditorID;
        auto* volatile release = &sandbox_ReleaseString;
        auto* volatile byFormID = &sandbox_FindFormByFormID;
        for (int i = 0; i < a_count; ++i) {
            game::HostString string{};
            intern(&string, a_text, 0);
            const auto* form = byEditorID(&string);
            release(&string);
            if (a_formID != 0) {
                form = byFormID(a_formID);
            }
            g_sink = g_sink + reinterpret_cast<std::uintptr_t>(form);
        }
    }

    template <class F>
    double best_ns_per_call(F&& a_run, int a_count, int a_trials)
    {
        double best = 1e300;
        for (int t = 0; t < a_trials; ++t) {
            const double start = now_ns();
            a_run(a_count);
            best = std::min(best, (now_ns() - start) / a_count);
        }
        return best;
    }
}

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 200'000;
    constexpr int kTrials = 15;
    if (count <= 0 || !set_up_world()) {
        std::fprintf(stderr, "lookup_bench: cannot set up the game world\n");
        return 1;
    }

    struct Path
    {
        const char* name;
        const char* text;
        std::uint32_t formID;  // 0: found by editor ID
    };
    const Path paths[] = { { "editor-ID hit", "ABBA", 0 }, { "form-ID path", "14", 0x14 } };

    std::printf("%d references per trial, best of %d trials\n", count, kTrials);
    std::printf("%-14s %12s %12s %8s %14s\n", "path", "patched ns", "direct ns", "ratio", "lookup alone");
    for (const auto& path : paths) {
        if (game::resolve_reference(path.text) != game::find_form(path.formID ? path.formID : 0x0001'0001)) {
            std::fprintf(stderr, "lookup_bench: %s gives the wrong form\n", path.text);
            return 1;
        }
        // Alternate the three so that none gets a warmer machine.
        double patched = 1e300;
        double direct = 1e300;
        double alone = 1e300;
        for (int round = 0; round < 3; ++round) {
            patched = std::min(patched, best_ns_per_call([&](int n) { through_patch(path.text, n); }, count, kTrials));
            direct = std::min(direct,
                best_ns_per_call([&](int n) { direct_calls(path.text, path.formID, n); }, count, kTrials));
            alone = std::min(alone, best_ns_per_call([&](int n) { lookup_alone(path.text, n); }, count, kTrials));
        }
        std::printf("%-14s %12.1f %12.1f %8.3f %14.1f\n", path.name, patched, direct, patched / direct, alone);
    }
    // A misaligned call or a clobbered register would add a locked count to every reference and skew the
    // figures; a leaked string would mean the lookup does not do what it is measured for.
    const auto c = game::counters();
    if (c.misalignedCalls != 0 || c.clobberedRegisters != 0 || c.unknownReleases != 0 || game::live_strings() != 0) {
        std::fprintf(stderr,
            "lookup_bench: the game saw %llu misaligned calls, %llu clobbered registers, %llu "
            "unknown releases and %lld live strings\n",
            static_cast<unsigned long long>(c.misalignedCalls), static_cast<unsigned long long>(c.clobberedRegisters),
            static_cast<unsigned long long>(c.unknownReleases), static_cast<long long>(game::live_strings()));
        return 1;
    }
    return 0;
}
