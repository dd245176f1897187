/*
 * Redirects one imported function of a loaded module by overwriting its slot in the import address
 * table. The search goes from the PE headers to the DLL's descriptor and then to the function's
 * name, and the pointer formerly in the slot is returned. Null means that nothing was replaced.
 * Only calls that this module makes through that slot are affected.
 */
#include "ImportPatch.h"

#include <cstdint>
#include <cstring>

namespace sandbox
{
    namespace
    {
        template <class T>
        T* at_rva(HMODULE a_module, std::uint64_t a_rva)
        {
            // A module handle is the address where the image is mapped, so an RVA can be added to
            // it directly.
            return reinterpret_cast<T*>(reinterpret_cast<std::uint8_t*>(a_module) + a_rva);
        }
    }

    void* write_import(HMODULE a_module, const char* a_dll, const char* a_function, void* a_replacement)
    {
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(a_module);
        // Neither header's signature is tested, so a_module has to be a mapped 64-bit image.
        const auto* nt = at_rva<const IMAGE_NT_HEADERS64>(a_module, static_cast<std::uint64_t>(dos->e_lfanew));
        const auto& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        if (directory.VirtualAddress == 0) {
            return nullptr;
        }
        for (auto* desc = at_rva<IMAGE_IMPORT_DESCRIPTOR>(a_module, directory.VirtualAddress); desc->Name; ++desc) {
            // DLL names are compared without regard to case, function names below exactly. A DLL
            // may have several descriptors, so the search goes on when one lacks the function.
            if (::_stricmp(at_rva<const char>(a_module, desc->Name), a_dll) != 0) {
                continue;
            }
            // The loader overwrites FirstThunk with addresses, so names are read from
            // OriginalFirstThunk where there is one. Both arrays run in parallel: the third name
            // belongs to the third slot.
            const auto namesRva = desc->OriginalFirstThunk ? desc->OriginalFirstThunk : desc->FirstThunk;
            auto* names = at_rva<IMAGE_THUNK_DATA64>(a_module, namesRva);
            auto* slots = at_rva<IMAGE_THUNK_DATA64>(a_module, desc->FirstThunk);
            for (; names->u1.AddressOfData; ++names, ++slots) {
                // An import by ordinal carries a number instead of the RVA of a name, so following
                // it would read a meaningless address.
                if (IMAGE_SNAP_BY_ORDINAL64(names->u1.Ordinal)) {
                    continue;
                }
                const auto* byName = at_rva<const IMAGE_IMPORT_BY_NAME>(a_module, names->u1.AddressOfData);
                if (std::strcmp(reinterpret_cast<const char*>(byName->Name), a_function) != 0) {
                    continue;
                }
                // The import table usually sits in a read-only section once the loader has bound it.
                DWORD old = 0;
                if (!::VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE, &old)) {
                    return nullptr;
                }
                // Taken before the write, because afterwards the slot no longer holds the address
                // the loader put there.
                auto* previous = reinterpret_cast<void*>(slots->u1.Function);
                slots->u1.Function = reinterpret_cast<ULONGLONG>(a_replacement);
                ::VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), old, &old);
                return previous;
            }
        }
        return nullptr;
    }
}
