// Cost of one console reference, four ways, interleaved round by round in an order shuffled afresh each round
// from a fixed seed, so that none always follows the same one:
//   patched        through the patched GetReferencedObject, the stub and the plug-in's lookup, as the console
//   patched floor  through the same patch and stub, with a lookup that only makes the four host calls
//   lookup alone   the plug-in's lookup called directly
//   direct         the lookup's host calls made directly, in the same order
// Printed per path: the median ns of each, and min/median/max over the rounds of patched / direct, patched /
// patched floor (what the lookup itself costs on the real path) and lookup alone / direct.
// Exits 1 when the patch is not the expected one or a reference gives the wrong form; timings never do.
//
// Run under Wine: lookup_bench.exe [references per round, default 200000] [rounds, default 21]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include <windows.h>

#include "Spread.h"

#include "Game.h"
#include "GameRoutines.h"
#include "GetReferencedObjectStub.h"
#include "InProcessGame.h"
#include "LookupReferencedObject.h"
#include "Plugin.h"
#include "SFSE/API.h"

namespace
{
    namespace game = sandbox::game;
    namespace hk = Hooks::hkGetReferencedObject;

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

    // The installed stub, found the way the game reaches it: the cut's 5-byte jump, then the 14-byte absolute
    // jump stub. Null when the patch is not laid out that way or the stub's bytes are not the expected ones.
    hk::StubLayout* find_installed_stub()
    {
        const auto routine = reinterpret_cast<std::uintptr_t>(&sandbox_GetReferencedObject);
        const auto* cut = reinterpret_cast<const std::uint8_t*>(routine + hk::kCutOffset);
        if (cut[0] != 0xE9) {
            return nullptr;
        }
        std::int32_t rel = 0;
        std::memcpy(&rel, cut + 1, sizeof(rel));
        const auto* jump = reinterpret_cast<const std::uint8_t*>(routine + hk::kCutOffset + 5 + rel);
        const std::uint8_t absolute[]{ 0xFF, 0x25, 0, 0, 0, 0 };
        if (std::memcmp(jump, absolute, sizeof(absolute)) != 0) {
            return nullptr;
        }
        std::uint64_t stub = 0;
        std::memcpy(&stub, jump + sizeof(absolute), sizeof(stub));
        const auto expected = hk::make_stub_bytes(reinterpret_cast<std::uint64_t>(&Hooks::LookupReferencedObject),
            routine + hk::kResumeOffset);
        if (std::memcmp(reinterpret_cast<const void*>(stub), expected.data(), expected.size()) != 0) {
            return nullptr;
        }
        return reinterpret_cast<hk::StubLayout*>(stub);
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

    // The form ID the floor lookup asks for after the editor-ID call (0: none); set per path.
    std::uint32_t g_floorFormID = 0;

    // The host routines as the lookup reaches them, read through volatile pointers so the calls stay real.
    struct HostCalls
    {
        decltype(&sandbox_InternString) intern;
        decltype(&sandbox_FindFormByEditorID) byEditorID;
        decltype(&sandbox_ReleaseString) release;
        decltype(&sandbox_FindFormByFormID) byFormID;
    };

    HostCalls read_host_calls()
    {
        auto* volatile intern = &sandbox_InternString;
        auto* volatile byEditorID = &sandbox_FindFormByEditorID;
        auto* volatile release = &sandbox_ReleaseString;
        auto* volatile byFormID = &sandbox_FindFormByFormID;
        return { intern, byEditorID, release, byFormID };
    }

    // The host calls the lookup makes: intern, find by editor ID, release, and on the form-ID path (a_formID
    // not 0) find by form ID.
    [[gnu::always_inline]] inline const game::Form* make_host_calls(const HostCalls& a_calls, const char* a_text,
        std::uint32_t a_formID)
    {
        game::HostString string{};
        a_calls.intern(&string, a_text, 0);
        const auto* form = a_calls.byEditorID(&string);
        a_calls.release(&string);
        if (a_formID != 0) {
            form = a_calls.byFormID(a_formID);
        }
        return form;
    }

    // A lookup that only makes the host calls, for the patched floor.
    [[gnu::noinline]] Hooks::Form* floor_lookup(const char* a_text)
    {
        const auto* form = make_host_calls(read_host_calls(), a_text, g_floorFormID);
        return reinterpret_cast<Hooks::Form*>(const_cast<game::Form*>(form));
    }

    // The loops start on cache lines of their own: left where the linker happened to put them, the same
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

    // The same host calls made directly.
    [[gnu::noinline, gnu::aligned(64)]] void direct_calls(const char* a_text, std::uint32_t a_formID, int a_count)
    {
        const auto calls = read_host_calls();
        for (int i = 0; i < a_count; ++i) {
            g_sink = g_sink + reinterpret_cast<std::uintptr_t>(make_host_calls(calls, a_text, a_formID));
        }
    }

    void print_ratio(const char* a_label, const std::vector<double>& a_over, const std::vector<double>& a_under)
    {
        const auto spread = bench::ratio_spread(a_over, a_under);
        std::printf("  %-28s %7.3f %7.3f %7.3f\n", a_label, spread.min, spread.median, spread.max);
    }
}

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 200'000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 21;
    if (count <= 0 || rounds <= 0 || !set_up_world()) {
        std::fprintf(stderr, "lookup_bench: cannot set up the game world\n");
        return 1;
    }
    auto* stub = find_installed_stub();
    if (!stub) {
        std::fprintf(stderr, "lookup_bench: the patch in GetReferencedObject is not the expected one\n");
        return 1;
    }
    const auto real_lookup = stub->lookup;
    const auto floor = reinterpret_cast<std::uint64_t>(&floor_lookup);

    struct Path
    {
        const char* name;
        const char* text;
        std::uint32_t formID;  // 0: found by editor ID
    };
    const Path paths[] = { { "editor-ID hit", "ABBA", 0 }, { "form-ID path", "14", 0x14 } };
    std::printf("%d references per variant and round, %d rounds\n", count, rounds);

    bool failed = false;
    for (const auto& path : paths) {
        const auto* expected = game::find_form(path.formID ? path.formID : 0x0001'0001);
        g_floorFormID = path.formID;
        // Each variant's form, checked once per path before timing.
        stub->lookup = floor;
        const auto* floor_form = sandbox_GetReferencedObject(path.text);
        stub->lookup = real_lookup;
        if (game::resolve_reference(path.text) != expected || sandbox_GetReferencedObject(path.text) != expected ||
            floor_form != expected ||
            reinterpret_cast<const game::Form*>(Hooks::LookupReferencedObject(path.text)) != expected) {
            std::fprintf(stderr, "lookup_bench: %s gives the wrong form\n", path.text);
            failed = true;
            continue;
        }

        struct Variant
        {
            const char* name;
            std::vector<double> ns;
        };
        Variant variants[] = { { "patched", {} }, { "patched floor", {} }, { "lookup alone", {} }, { "direct", {} } };
        std::size_t order[std::size(variants)];
        std::iota(std::begin(order), std::end(order), std::size_t{ 0 });
        std::mt19937 shuffler(path.formID);
        for (int round = 0; round < rounds; ++round) {
            std::shuffle(std::begin(order), std::end(order), shuffler);
            for (const auto which : order) {
                // The floor's stub points at the floor lookup before the clock starts and back after it stops.
                stub->lookup = which == 1 ? floor : real_lookup;
                const double start = now_ns();
                switch (which) {
                case 0:
                case 1:
                    through_patch(path.text, count);
                    break;
                case 2:
                    lookup_alone(path.text, count);
                    break;
                default:
                    direct_calls(path.text, path.formID, count);
                }
                variants[which].ns.push_back((now_ns() - start) / count);
                stub->lookup = real_lookup;
            }
        }
        std::printf("\n%s\n  %-14s %9s\n", path.name, "variant", "median ns");
        for (const auto& v : variants) {
            std::printf("  %-14s %9.2f\n", v.name, bench::median(v.ns));
        }
        std::printf("  %-28s %7s %7s %7s\n", "ratio", "min", "median", "max");
        print_ratio("patched / direct", variants[0].ns, variants[3].ns);
        print_ratio("patched / patched floor", variants[0].ns, variants[1].ns);
        print_ratio("lookup alone / direct", variants[2].ns, variants[3].ns);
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
        failed = true;
    }
    return failed ? 1 : 0;
}
