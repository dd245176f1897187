#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the console shows of the stand-in game: its forms, its GetReferencedObject and what resolving a
// reference through that routine gives. The game itself lives in sandbox/game; this is the console's view of it.
namespace sandbox
{
    struct FormInfo
    {
        std::uint32_t formID{ 0 };
        std::string editorID;
        unsigned kind{ 0 };
    };

    struct ReferenceResult
    {
        bool found{ false };
        std::optional<FormInfo> form;  // empty when the routine returned a pointer that is none of the game's forms
        std::uintptr_t address{ 0 };
        bool caught{ false };  // the game's code below GetReferencedObject threw, and the console caught it
    };

    struct RoutineView
    {
        const std::uint8_t* code{ nullptr };  // the routine's first byte
        std::size_t cutOffset{ 0 };           // where the hook's jump goes
        std::size_t cutSize{ 0 };             // bytes the hook replaces
        std::vector<std::uint8_t> original;   // those bytes as the game shipped them
    };

    // Keeps the game's code as it is before any plug-in loads, so the console can tell what a patch changed.
    void remember_shipped_code();

    [[nodiscard]] std::vector<FormInfo> list_game_forms();

    // Runs the game's own GetReferencedObject on a_text, as a console command taking a reference would.
    [[nodiscard]] ReferenceResult resolve_in_game(const std::string& a_text);

    [[nodiscard]] RoutineView find_get_referenced_object();

    // How often the game's routines have been called, one "name: count" text per routine.
    [[nodiscard]] std::vector<std::string> describe_game_counters();
}
