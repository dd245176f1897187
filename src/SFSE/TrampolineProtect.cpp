// Writes into code pages under a temporarily widened protection.
#include "SFSE/Trampoline.h"

#include <cstring>

#include <windows.h>

#include "SFSE/Logger.h"

namespace SFSE
{
    namespace
    {
        // Widens a range to PAGE_EXECUTE_READWRITE and puts the previous protection back when it goes.
        // Under Wine an image page reads as PAGE_EXECUTE_WRITECOPY while widened; the old protection it
        // reports is the page's real one, which is what is restored.
        class ScopedProtection
        {
        public:
            ScopedProtection(std::uintptr_t a_address, std::size_t a_size) noexcept :
                address_(reinterpret_cast<void*>(a_address)), size_(a_size)
            {
                if (!::VirtualProtect(address_, size_, PAGE_EXECUTE_READWRITE, &old_)) {
                    error_ = ::GetLastError();
                    address_ = nullptr;
                }
            }
            ScopedProtection(const ScopedProtection&) = delete;
            ScopedProtection& operator=(const ScopedProtection&) = delete;
            ~ScopedProtection()
            {
                if (address_) {
                    // Nothing can be done if this fails; the bytes are written either way.
                    ::VirtualProtect(address_, size_, old_, &old_);
                }
            }

            [[nodiscard]] explicit operator bool() const noexcept { return address_ != nullptr; }
            [[nodiscard]] DWORD error() const noexcept { return error_; }

        private:
            void* address_;
            std::size_t size_;
            DWORD old_{ 0 };
            DWORD error_{ 0 };
        };

        template <class Write>
        void write_protected(std::uintptr_t a_address, std::size_t a_count, Write&& a_write)
        {
            const ScopedProtection widened{ a_address, a_count };
            if (!widened) {
                // Say so: otherwise the plug-in looks installed while the game's code is untouched.
                log::error("VirtualProtect failed with code: 0x{:08X} for {} bytes at 0x{:X}", widened.error(),
                    a_count, a_address);
                return;
            }
            a_write(reinterpret_cast<void*>(a_address));
        }
    }

    void protected_write(std::uintptr_t a_address, const void* a_data, std::size_t a_count)
    {
        write_protected(a_address, a_count, [&](void* a_dst) { std::memcpy(a_dst, a_data, a_count); });
    }

    void protected_fill(std::uintptr_t a_address, std::uint8_t a_value, std::size_t a_count)
    {
        write_protected(a_address, a_count, [&](void* a_dst) { std::memset(a_dst, a_value, a_count); });
    }
}
