#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace REL
{
    // One section of the game module as loaded: the module base, the section's start and its size.
    // A slot that no section filled is all zero.
    class Segment
    {
    public:
        // The eight slots, in slot order. A section fills the first slot whose name it starts with and whose
        // required characteristics it has.
        enum kind : std::size_t
        {
            text_exec,   // ".text", executable
            idata,       // ".idata"
            rdata,       // ".rdata"
            data,        // ".data"
            pdata,       // ".pdata"
            tls,         // ".tls"
            text_write,  // ".text", writable
            gfids,       // ".gfids"
            total
        };

        constexpr Segment() noexcept = default;
        constexpr Segment(std::uintptr_t a_base, std::uintptr_t a_address, std::size_t a_size) noexcept :
            base_(a_base), address_(a_address), size_(a_size)
        {}

        [[nodiscard]] constexpr std::uintptr_t base() const noexcept { return base_; }
        [[nodiscard]] constexpr std::uintptr_t address() const noexcept { return address_; }
        [[nodiscard]] constexpr std::size_t offset() const noexcept { return address_ - base_; }
        [[nodiscard]] constexpr std::size_t size() const noexcept { return size_; }
        [[nodiscard]] void* pointer() const noexcept { return reinterpret_cast<void*>(address_); }

        friend constexpr bool operator==(const Segment&, const Segment&) noexcept = default;

    private:
        std::uintptr_t base_{ 0 };
        std::uintptr_t address_{ 0 };
        std::size_t size_{ 0 };
    };

    using Segments = std::array<Segment, Segment::total>;

    namespace detail
    {
        // Fills the slots from the section table of a PE image whose headers a_image holds (little-endian,
        // as loaded at a_base). Only the first eight sections are examined; a later section that selects the
        // same slot replaces the earlier one. Sections whose header lies outside a_image are not examined.
        [[nodiscard]] Segments scan_section_table(std::span<const std::uint8_t> a_image,
            std::uintptr_t a_base) noexcept;
    }
}
