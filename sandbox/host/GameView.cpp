#include "GameView.h"

#include <fmt/format.h>

#include "Game.h"
#include "GameFacts.h"

namespace sandbox
{
    namespace
    {
        constexpr std::size_t kCutSize = GameFacts::kCutSize;

        // Empty until remember_shipped_code has run, and RoutineView::original is then empty too.
        std::vector<std::uint8_t>& shipped_cut()
        {
            static std::vector<std::uint8_t> bytes;
            return bytes;
        }

        FormInfo make_info(const game::Form& a_form) { return FormInfo{ a_form.formID, a_form.editorID, a_form.kind }; }
    }

    // Each call overwrites the saved bytes, so a call after a patch would record the patched code
    // as the original.
    void remember_shipped_code() { shipped_cut() = game::routine_bytes(game::kCutOffset, kCutSize); }

    std::vector<FormInfo> list_game_forms()
    {
        std::vector<FormInfo> result;
        for (const auto& form : game::forms()) {
            result.push_back(make_info(form));
        }
        return result;
    }

    ReferenceResult resolve_in_game(const std::string& a_text)
    {
        // A null form leaves found false and address 0, and matches no entry in the loop below.
        const auto [form, caught] = game::resolve_reference_caught(a_text.c_str());
        ReferenceResult result;
        result.caught = caught;
        result.found = form != nullptr;
        result.address = reinterpret_cast<std::uintptr_t>(form);
        // Only pointers into the game's own table are read; anything else is shown as an address.
        for (const auto& known : game::forms()) {
            if (&known == form) {
                result.form = make_info(known);
            }
        }
        return result;
    }

    RoutineView find_get_referenced_object()
    {
        RoutineView view;
        // Points at the routine itself, not at a copy, so a view taken earlier still shows later
        // patches.
        view.code = reinterpret_cast<const std::uint8_t*>(game::get_referenced_object_address());
        view.cutOffset = game::kCutOffset;
        view.cutSize = kCutSize;
        view.original = shipped_cut();
        return view;
    }

    std::vector<std::string> describe_game_counters()
    {
        // Copied once, so the counts in both lines come from the same moment; only the number of
        // live strings is asked for separately.
        const auto c = game::counters();
        return {
            fmt::format("InternString {}, FindFormByEditorID {}, ReleaseString {} ({} of them empty), "
                        "FindFormByFormID {} (last 0x{:08X})",
                c.interns, c.editorIDLookups, c.releases, c.emptyReleases, c.formIDLookups, c.lastFormID),
            fmt::format("interned strings still held {}; bad calls: intern flags {}, unknown releases {}, "
                        "misaligned stack {}, clobbered registers {}",
                game::live_strings(), c.badInternFlags, c.unknownReleases, c.misalignedCalls, c.clobberedRegisters),
        };
    }
}
