#pragma once

#include <cstddef>
#include <cstdint>

namespace Hooks
{
    // The game's interned text handle: 8 bytes, all zero when empty.
    struct HostString
    {
        void* handle{ nullptr };
    };
    static_assert(sizeof(HostString) == 8);

    // A form as the console lookup sees it: the game owns it, and only its kind code is read.
    struct Form;
    inline constexpr std::size_t kFormKindOffset = 0x2E;
    // Forms of this kind are never taken by editor ID.
    inline constexpr std::uint8_t kKindNotByEditorID = 3;

    // The text of an object-reference argument to its form: by editor ID first, then as a hexadecimal form ID.
    // Null when neither names a form. Called only by the stub patched into GetReferencedObject.
    Form* LookupReferencedObject(const char* a_text);

    // Resolves the four host routines now, on the installing thread, so that the lookup never goes to the
    // address library on the game's. Fatal for an ID the library lacks: call it once all four are known present.
    void ResolveHostRoutines();
}
