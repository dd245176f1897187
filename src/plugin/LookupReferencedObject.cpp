/*
 * Turns the text of a console reference into a form through four game routines, each reached by a
 * relocation. The text is first interned as a counted game string and looked up as an editor ID,
 * and that string is released before the answer is judged. Only when the answer is unusable is the
 * same text read as a hexadecimal form ID.
 */
#include "LookupReferencedObject.h"

#include "GameFacts.h"
#include "HexNumber.h"
#include "REL/Relocation.h"

namespace Hooks
{
    namespace
    {
        using InternString_t = void (*)(HostString* a_out, const char* a_text, std::uint32_t a_flags);
        using FindFormByEditorID_t = Form* (*)(const HostString* a_editorID);
        using ReleaseString_t = void (*)(HostString* a_string);
        using FindFormByFormID_t = Form* (*)(std::uint32_t a_formID);

        // Each resolved once for the process: by ResolveHostRoutines when the hook goes in, else on its first call.
        constinit REL::Relocation<InternString_t> InternString{ REL::ID(GameFacts::kInternStringID) };
        constinit REL::Relocation<FindFormByEditorID_t> FindFormByEditorID{ REL::ID(GameFacts::kFindFormByEditorIDID) };
        constinit REL::Relocation<ReleaseString_t> ReleaseString{ REL::ID(GameFacts::kReleaseStringID) };
        constinit REL::Relocation<FindFormByFormID_t> FindFormByFormID{ REL::ID(GameFacts::kFindFormByFormIDID) };

        // The game counts its interned strings: every one we make is released on the way out, also when it
        // stayed empty.
        class ScopedHostString
        {
        public:
            ScopedHostString() = default;
            // A copy would hold the same handle and release it a second time.
            ScopedHostString(const ScopedHostString&) = delete;
            ScopedHostString& operator=(const ScopedHostString&) = delete;
            ~ScopedHostString() { ReleaseString(&string_); }

            [[nodiscard]] HostString* get() noexcept { return &string_; }

        private:
            HostString string_{};
        };

        // Reads a byte inside the form, so a_form must not be null; the caller tests that first.
        [[nodiscard]] std::uint8_t kind_of(const Form* a_form) noexcept
        {
            return reinterpret_cast<const std::uint8_t*>(a_form)[kFormKindOffset];
        }

        [[nodiscard]] Form* find_by_editor_id(const char* a_text)
        {
            ScopedHostString editorID;
            if (a_text) {
                InternString(editorID.get(), a_text, 0);
            }
            // Null text still gets here, with the string left empty. The result is taken before
            // the destructor releases the string.
            return FindFormByEditorID(editorID.get());
        }
    }

    void ResolveHostRoutines()
    {
        (void)InternString.address();
        (void)FindFormByEditorID.address();
        (void)ReleaseString.address();
        (void)FindFormByFormID.address();
    }

    Form* LookupReferencedObject(const char* a_text)
    {
        // An editor ID wins over a number: if "Face" names a form, it is not read as 0xFACE. A
        // form of the excluded kind falls through to the number.
        if (auto* form = find_by_editor_id(a_text); form && kind_of(form) != kKindNotByEditorID) [[likely]] {
            return form;
        }
        if (!a_text) {
            return nullptr;
        }
        const auto formID = Plugin::read_hex_u32(a_text);
        // Text without leading digits gives 0 too: "Iron" ends here, while "14" goes on as 0x14.
        if (formID == 0) {
            return nullptr;
        }
        return FindFormByFormID(formID);
    }
}
