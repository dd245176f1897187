#include "BoxCapture.h"

#include <cstring>
#include <string_view>

#include "Output.h"

namespace sandbox
{
    namespace
    {
        int WINAPI printed_message_box(HWND, LPCWSTR a_text, LPCWSTR a_caption, UINT a_type)
        {
            out("box caption: {}", a_caption ? to_utf8(a_caption) : std::string("<default>"));
            out("box style: {}", a_type);
            out("box text begin");
            const auto text = to_utf8(a_text ? a_text : L"");
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fwrite("\n", 1, 1, stdout);
            out("box text end");
            return IDOK;
        }

        bool equals_ignoring_case(const char* a_left, std::string_view a_right)
        {
            return std::strlen(a_left) == a_right.size() && ::_strnicmp(a_left, a_right.data(), a_right.size()) == 0;
        }

        template <class T>
        T* at_rva(HMODULE a_module, DWORD a_rva)
        {
            return reinterpret_cast<T*>(reinterpret_cast<std::uint8_t*>(a_module) + a_rva);
        }
    }

    bool capture_message_boxes(HMODULE a_module)
    {
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(a_module);
        const auto* nt = at_rva<const IMAGE_NT_HEADERS64>(a_module, static_cast<DWORD>(dos->e_lfanew));
        const auto& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        if (directory.VirtualAddress == 0) {
            return false;
        }
        for (auto* desc = at_rva<IMAGE_IMPORT_DESCRIPTOR>(a_module, directory.VirtualAddress); desc->Name; ++desc) {
            if (!equals_ignoring_case(at_rva<const char>(a_module, desc->Name), "USER32.dll")) {
                continue;
            }
            auto* names = at_rva<IMAGE_THUNK_DATA64>(a_module, desc->OriginalFirstThunk ? desc->OriginalFirstThunk
                                                                                         : desc->FirstThunk);
            auto* slots = at_rva<IMAGE_THUNK_DATA64>(a_module, desc->FirstThunk);
            for (; names->u1.AddressOfData; ++names, ++slots) {
                if (IMAGE_SNAP_BY_ORDINAL64(names->u1.Ordinal)) {
                    continue;
                }
                const auto* byName = at_rva<const IMAGE_IMPORT_BY_NAME>(a_module,
                    static_cast<DWORD>(names->u1.AddressOfData));
                if (std::strcmp(reinterpret_cast<const char*>(byName->Name), "MessageBoxW") != 0) {
                    continue;
                }
                DWORD old = 0;
                if (!::VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE, &old)) {
                    return false;
                }
                slots->u1.Function = reinterpret_cast<ULONGLONG>(&printed_message_box);
                ::VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), old, &old);
                return true;
            }
        }
        return false;
    }
}
