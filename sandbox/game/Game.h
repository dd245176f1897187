#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "GameFacts.h"

// The stand-in game: a console routine GetReferencedObject written in machine code, the four host routines
// the console lookup calls, and a table of forms. Everything here is real code in the sandbox's own image,
// so the address library offsets point at it and the plug-in patches it in place.
namespace sandbox::game
{
    // A form as the game keeps it; the plug-in reads only the kind code at byte 46.
    struct Form
    {
        const char* editorID;       // never null; the table's own text
        std::uint64_t reserved[4];  // the rest of a form's header, unused here
        std::uint32_t formID;
        std::uint16_t flags;
        std::uint8_t kind;  // 3 marks a form the console must not take by editor ID
        std::uint8_t padding;
    };
    static_assert(sizeof(Form) == 48);
    static_assert(offsetof(Form, formID) == 40);
    static_assert(offsetof(Form, kind) == 46);

    // The game's interned text handle: 8 bytes, all zero when empty.
    struct HostString
    {
        const void* entry;
    };
    static_assert(sizeof(HostString) == 8);

    // Every form of the stand-in game, in table order.
    [[nodiscard]] std::span<const Form> forms();
    // Table look-ups for tests and the console's printing: not counted, not the host routines.
    [[nodiscard]] const Form* find_form(std::uint32_t a_formID);
    [[nodiscard]] const Form* find_form(std::string_view a_editorID);

    // What the console does with an object-reference argument: calls GetReferencedObject with its text.
    [[nodiscard]] const Form* resolve_reference(const char* a_text);

    // The game's own exception, which its routines may throw and its console catches. FindFormByFormID throws it
    // when asked for kThrowingFormID (the text BADF00D reads as that number, and names no editor ID).
    struct GameError : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };
    inline constexpr std::uint32_t kThrowingFormID = 0x0BAD'F00D;

    // The same, with the console's handler above GetReferencedObject: caught when the game's code below threw.
    struct Resolution
    {
        const Form* form;
        bool caught;
    };
    [[nodiscard]] Resolution resolve_reference_caught(const char* a_text);

    // Address-library ID and offset from the sandbox's image base of each routine the plug-in reaches.
    struct RoutineOffset
    {
        std::uint64_t id;
        std::uint64_t offset;
        const char* name;
    };
    using GameFacts::kFindFormByEditorIDID;
    using GameFacts::kFindFormByFormIDID;
    using GameFacts::kGetReferencedObjectID;
    using GameFacts::kInternStringID;
    using GameFacts::kReleaseStringID;
    [[nodiscard]] std::array<RoutineOffset, 5> routine_offsets();

    // A routine that only counts its calls and returns null. A test points the address library at it once
    // every call site should have cached its address: a call arriving there came from a site that looked again.
    [[nodiscard]] std::uint64_t stale_routine_offset();

    // GetReferencedObject itself: where its cut lies and its bytes as they are now.
    using GameFacts::kCutOffset;
    using GameFacts::kResumeOffset;
    [[nodiscard]] std::uintptr_t get_referenced_object_address();
    [[nodiscard]] std::vector<std::uint8_t> routine_bytes(std::size_t a_offset, std::size_t a_count);

    // Calls into the host routines since the last reset, and what the routines noticed about their callers.
    struct Counters
    {
        std::uint64_t interns;             // InternString calls
        std::uint64_t editorIDLookups;     // FindFormByEditorID calls
        std::uint64_t releases;            // ReleaseString calls, empty handles included
        std::uint64_t emptyReleases;       // ... of which with an empty handle
        std::uint64_t formIDLookups;       // FindFormByFormID calls
        std::uint32_t lastFormID;          // argument of the latest FindFormByFormID call
        std::uint64_t badInternFlags;      // InternString calls whose third argument was not 0
        std::uint64_t unknownReleases;     // releases of a handle that was not live (double release)
        std::uint64_t misalignedCalls;     // host routines entered with RSP not 8 modulo 16
        std::uint64_t clobberedRegisters;  // GetReferencedObject found RSI, RDI or RBX changed behind the cut
        std::uint64_t staleCalls;          // calls into the stale routine
    };
    [[nodiscard]] Counters counters();
    void reset_counters();

    // Interned handles given out and not yet released; 0 whenever every intern was released once.
    [[nodiscard]] std::int64_t live_strings();

    // A block of a_size bytes, readable, writable and executable, below this program's image and within rel32
    // reach of its code, as the extender's branch pool hands out; null when none is free.
    void* reserve_near_image(std::size_t a_size);
}
