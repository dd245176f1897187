#include "Game.h"

#include <cstring>

#include <windows.h>

#include "GameRoutines.h"

namespace sandbox::game
{
    namespace
    {
        constexpr Form make_form(const char* a_editorID, std::uint32_t a_formID, std::uint8_t a_kind)
        {
            return Form{ a_editorID, {}, a_formID, 0, a_kind, 0 };
        }

        // Chosen so that every way through the console lookup has a form to find or to miss: editor IDs that
        // read as hexadecimal and name other forms than their digits, kind-3 forms by both roads, the highest
        // form ID, the marker the player's documentation moves to, and an editor ID beyond ASCII. An editor ID
        // matches only byte for byte, case included.
        constexpr Form kForms[] = {
            make_form("ABBA", 0x0001'0001, 1),  // wins over form 0xABBA
            make_form("AbbaRecord", 0x0000'ABBA, 1),
            make_form("BEEF", 0x0001'0002, 3),  // kind 3: falls through to form 0xBEEF
            make_form("BeefStew", 0x0000'BEEF, 2),
            make_form("DEAD", 0x0001'0003, 3),               // kind 3, and there is no form 0xDEAD
            make_form("QuestMarker", 0x0001'0004, 3),        // kind 3, and no number
            make_form("MyQuestMarker", 0x0001'A2B3, 1),      // the README's example, by editor ID and by form ID
            make_form("Caf\xC3\xA9Marker", 0x0001'0005, 1),  // CaféMarker: an editor ID beyond ASCII, in UTF-8
            make_form("Iron", 0x0000'0014, 1),
            make_form("HiddenMarker", 0x0000'3333, 3),  // kind 3, reached by its form ID
            make_form("LastForm", 0xFFFF'FFFF, 1),
        };

        std::uintptr_t image_base() { return reinterpret_cast<std::uintptr_t>(::GetModuleHandleW(nullptr)); }

        template <class F>
        std::uint64_t offset_of(F* a_routine)
        {
            return reinterpret_cast<std::uintptr_t>(a_routine) - image_base();
        }

        int hex_digit(char a_c)
        {
            if (a_c >= '0' && a_c <= '9') {
                return a_c - '0';
            }
            if (a_c >= 'a' && a_c <= 'f') {
                return a_c - 'a' + 10;
            }
            if (a_c >= 'A' && a_c <= 'F') {
                return a_c - 'A' + 10;
            }
            return -1;
        }
    }

    std::span<const Form> forms() { return kForms; }

    void* reserve_near_image(std::size_t a_size)
    {
        const auto image = reinterpret_cast<std::uintptr_t>(::GetModuleHandleW(nullptr));
        for (std::uintptr_t distance = 0x10'0000; distance < 0x4000'0000 && distance < image; distance += 0x1'0000) {
            if (auto* block = ::VirtualAlloc(reinterpret_cast<void*>(image - distance), a_size,
                    MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE)) {
                return block;
            }
        }
        return nullptr;
    }

    const Form* find_form(std::uint32_t a_formID)
    {
        for (const auto& form : kForms) {
            if (form.formID == a_formID) {
                return &form;
            }
        }
        return nullptr;
    }

    const Form* find_form(std::string_view a_editorID)
    {
        for (const auto& form : kForms) {
            if (a_editorID == form.editorID) {
                return &form;
            }
        }
        return nullptr;
    }

    const Form* resolve_reference(const char* a_text) { return sandbox_GetReferencedObject(a_text); }

    Resolution resolve_reference_caught(const char* a_text)
    {
        try {
            return { sandbox_GetReferencedObject(a_text), false };
        } catch (const GameError&) {
            return { nullptr, true };
        }
    }

    std::array<RoutineOffset, 5> routine_offsets()
    {
        return {
            RoutineOffset{ kGetReferencedObjectID, offset_of(&sandbox_GetReferencedObject), "GetReferencedObject" },
            RoutineOffset{ kInternStringID, offset_of(&sandbox_InternString), "InternString" },
            RoutineOffset{ kFindFormByEditorIDID, offset_of(&sandbox_FindFormByEditorID), "FindFormByEditorID" },
            RoutineOffset{ kReleaseStringID, offset_of(&sandbox_ReleaseString), "ReleaseString" },
            RoutineOffset{ kFindFormByFormIDID, offset_of(&sandbox_FindFormByFormID), "FindFormByFormID" },
        };
    }

    std::uint64_t stale_routine_offset() { return offset_of(&sandbox_StaleRoutine); }

    std::uintptr_t get_referenced_object_address()
    {
        return reinterpret_cast<std::uintptr_t>(&sandbox_GetReferencedObject);
    }

    std::vector<std::uint8_t> routine_bytes(std::size_t a_offset, std::size_t a_count)
    {
        std::vector<std::uint8_t> bytes(a_count);
        std::memcpy(bytes.data(), reinterpret_cast<const void*>(get_referenced_object_address() + a_offset), a_count);
        return bytes;
    }
}

extern "C" std::uint32_t sandbox_ReadPlainFormID(const char* a_text)
{
    if (!a_text) {
        return 0;
    }
    std::uint32_t value = 0;
    std::size_t count = 0;
    for (; a_text[count] != '\0'; ++count) {
        const int digit = sandbox::game::hex_digit(a_text[count]);
        if (digit < 0 || count == 8) {
            return 0;
        }
        value = value * 16u + static_cast<std::uint32_t>(digit);
    }
    return value;
}
