// Writes into code pages under a temporarily widened protection.
#include "SFSE/Trampoline.h"

#include <cstring>

#include "SFSE/Logger.h"
#include "ScopedProtection.h"

namespace SFSE
{
    namespace
    {
        // Calls a_write only once the range is writable; the guard's destructor restores the old
        // protection on return. The result tells whether the write was made, not whether the
        // restoring worked.
        template <class Write>
        bool write_protected(std::uintptr_t a_address, std::size_t a_count, Write&& a_write)
        {
            const detail::ScopedProtection widened{ a_address, a_count };
            if (!widened) {
                // Say so: otherwise the plug-in looks installed while the game's code is untouched.
                log::error("VirtualProtect failed with code: 0x{:08X} for {} bytes at 0x{:X}", widened.error(), a_count,
                    a_address);
                return false;
            }
            a_write(reinterpret_cast<void*>(a_address));
            return true;
        }
    }

    // Other threads are not held here, unlike in write_code_live, so the caller must know that
    // none runs these bytes during the copy. The source must hold a_count bytes and not overlap
    // the target.
    bool protected_write(std::uintptr_t a_address, const void* a_data, std::size_t a_count)
    {
        return write_protected(a_address, a_count, [&](void* a_dst) { std::memcpy(a_dst, a_data, a_count); });
    }

    bool protected_fill(std::uintptr_t a_address, std::uint8_t a_value, std::size_t a_count)
    {
        return write_protected(a_address, a_count, [&](void* a_dst) { std::memset(a_dst, a_value, a_count); });
    }
}
