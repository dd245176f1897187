#pragma once

#include <cstddef>
#include <cstdint>

#include <windows.h>

namespace SFSE::detail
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
}
