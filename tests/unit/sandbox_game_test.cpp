// The stand-in game before any plug-in touches it: its console routine takes plain form IDs only, and its
// host routines keep the counts the hook's tests rely on.
#include <gtest/gtest.h>

#include "Game.h"
#include "GameRoutines.h"

#include <windows.h>

namespace
{
    using namespace sandbox::game;

    // Each text is either read whole as one to eight hex digits or refused with null. A 0x prefix,
    // a leading space or a ninth digit is not skipped or cut off, and a name such as "Iron" is not
    // looked up.
    TEST(SandboxGame, ConsoleRoutineTakesPlainFormIDsOnly)
    {
        struct Case
        {
            const char* text;
            std::uint32_t formID;  // 0: null
        };
        // clang-format off
        const Case cases[] = {
            { "ABBA", 0xABBA }, { "14", 0x14 }, { "ffffffff", 0xFFFF'FFFF }, { "Iron", 0 }, { "0x14", 0 },
            { " 14", 0 }, { "123456789", 0 }, { "", 0 }, { nullptr, 0 },
        };
        // clang-format on
        for (const auto& c : cases) {
            // Reset for each case, so a nonzero count below belongs to the text named in the
            // failure.
            reset_counters();
            const auto* form = resolve_reference(c.text);
            const auto name = c.text ? c.text : "(null)";
            if (c.formID == 0) {
                EXPECT_EQ(form, nullptr) << name;
            } else {
                ASSERT_NE(form, nullptr) << name;
                EXPECT_EQ(form->formID, c.formID) << name;
            }
            const auto n = counters();
            EXPECT_EQ(n.interns, 0u) << name;
            EXPECT_EQ(n.misalignedCalls, 0u) << name;
            EXPECT_EQ(n.clobberedRegisters, 0u) << name;
        }
    }

    TEST(SandboxGame, EveryInternIsCountedUntilReleasedOnce)
    {
        reset_counters();
        // The live count is compared with this baseline, so strings that were already live do not
        // matter.
        const auto live = live_strings();
        HostString a{};
        HostString b{};
        sandbox_InternString(&a, "ABBA", 0);
        sandbox_InternString(&b, "ABBA", 0);
        EXPECT_EQ(live_strings(), live + 2);
        EXPECT_EQ(sandbox_FindFormByEditorID(&a), find_form(0x0001'0001));

        // The copy keeps the entry pointer that releasing a sets to null. It is released after b,
        // when both interns are already paid back, so the extra release has nothing left to match
        // and must not lower the live count.
        HostString copy = a;
        sandbox_ReleaseString(&a);
        EXPECT_EQ(a.entry, nullptr);
        sandbox_ReleaseString(&b);
        EXPECT_EQ(live_strings(), live);
        sandbox_ReleaseString(&copy);  // the same handle a second time
        EXPECT_EQ(live_strings(), live);
        EXPECT_EQ(counters().unknownReleases, 1u);

        HostString empty{};
        EXPECT_EQ(sandbox_FindFormByEditorID(&empty), nullptr);
        sandbox_ReleaseString(&empty);
        sandbox_InternString(&empty, "", 0);
        EXPECT_EQ(empty.entry, nullptr);
        // The flag 7 is counted as bad, yet the string is still interned and needs its release.
        sandbox_InternString(&empty, "NoSuchForm", 7);
        EXPECT_EQ(sandbox_FindFormByEditorID(&empty), nullptr);
        sandbox_ReleaseString(&empty);

        const auto n = counters();
        // Interns: a, b, "" and "NoSuchForm". Releases: a, b, the copy, the null handle and
        // "NoSuchForm"; the unknown and the empty one are included in the 5.
        EXPECT_EQ(n.interns, 4u);
        EXPECT_EQ(n.releases, 5u);
        EXPECT_EQ(n.emptyReleases, 1u);
        EXPECT_EQ(n.badInternFlags, 1u);
        EXPECT_EQ(live_strings(), live);
    }

    TEST(SandboxGame, RoutineOffsetsLieInTheImage)
    {
        const auto offsets = routine_offsets();
        EXPECT_EQ(offsets[0].id, 109'296u);
        // Address minus offset must give the executable's load base, which ties the first entry to
        // this routine.
        EXPECT_EQ(get_referenced_object_address() - offsets[0].offset,
            reinterpret_cast<std::uintptr_t>(::GetModuleHandleW(nullptr)));
        for (const auto& routine : offsets) {
            // Offset 0 would be the image's own header, not a routine.
            EXPECT_GT(routine.offset, 0u) << routine.name;
            EXPECT_LT(routine.offset, 0x1000'0000u) << routine.name;
        }
    }
}
