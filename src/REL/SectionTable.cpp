/*
 * Reads the section table of a PE image and records each recognised section's address and size in
 * the slot whose rule it meets. Header fields are copied out through a bounds check, so a
 * truncated image ends the scan with the slots filled so far. Slots that no section matched keep
 * their initial value.
 */
#include "REL/Segment.h"

#include <cstring>
#include <string_view>

namespace REL::detail
{
    namespace
    {
        // A section meets a rule when its name starts with the rule's name and its flags hold
        // every required bit.
        struct SlotRule
        {
            std::string_view name;
            std::uint32_t required;
        };

        // These flags tell the two .text slots apart: an executable section takes the first, and
        // one that is writable but not executable falls through to the second.
        constexpr std::uint32_t kExecute = 0x2000'0000;  // IMAGE_SCN_MEM_EXECUTE
        constexpr std::uint32_t kWrite = 0x8000'0000;    // IMAGE_SCN_MEM_WRITE

        // clang-format off
        constexpr SlotRule kRules[Segment::total]{
            { ".text", kExecute }, { ".idata", 0 }, { ".rdata", 0 }, { ".data", 0 },
            { ".pdata", 0 }, { ".tls", 0 }, { ".text", kWrite }, { ".gfids", 0 },
        };
        // clang-format on

        constexpr std::size_t kSectionHeaderSize = 40;
        constexpr std::size_t kMaxSections = 8;

        template <class T>
        bool read_at(std::span<const std::uint8_t> a_image, std::size_t a_at, T& a_value) noexcept
        {
            // Subtracting after the first test cannot wrap, where a_at + sizeof(T) could.
            if (a_at > a_image.size() || a_image.size() - a_at < sizeof(T)) {
                return false;
            }
            std::memcpy(&a_value, a_image.data() + a_at, sizeof(T));
            return true;
        }
    }

    Segments scan_section_table(std::span<const std::uint8_t> a_image, std::uintptr_t a_base) noexcept
    {
        Segments segments{};

        std::uint32_t nt = 0;
        std::uint16_t sections = 0;
        std::uint16_t optional_size = 0;
        // The offset of the PE signature is stored at 0x3C; the section count lies 6 bytes after
        // the signature and the optional header's size 20 bytes after it.
        if (!read_at(a_image, 0x3C, nt) || !read_at(a_image, std::size_t{ nt } + 6, sections) ||
            !read_at(a_image, std::size_t{ nt } + 20, optional_size)) {
            return segments;
        }

        // Skips the 4-byte signature, the 20-byte file header and the optional header: nt 0x100
        // with an optional size of 0xF0 puts the table at 0x208.
        const std::size_t table = std::size_t{ nt } + 24 + optional_size;
        const std::size_t examined = sections < kMaxSections ? sections : kMaxSections;
        for (std::size_t i = 0; i < examined; ++i) {
            const auto at = table + i * kSectionHeaderSize;
            char name[8]{};
            std::uint32_t virtual_size = 0;
            std::uint32_t virtual_address = 0;
            std::uint32_t characteristics = 0;
            if (!read_at(a_image, at, name) || !read_at(a_image, at + 8, virtual_size) ||
                !read_at(a_image, at + 12, virtual_address) || !read_at(a_image, at + 36, characteristics)) {
                break;
            }

            for (std::size_t slot = 0; slot < Segment::total; ++slot) {
                const auto& rule = kRules[slot];
                // Only the rule's own length is compared, so ".textbss" counts as ".text".
                const auto length = rule.name.size() < sizeof(name) ? rule.name.size() : sizeof(name);
                if (std::memcmp(name, rule.name.data(), length) == 0 &&
                    (characteristics & rule.required) == rule.required) {
                    // A later section that meets the same rule replaces this one; the break keeps
                    // one section from filling two slots.
                    segments[slot] = Segment{ a_base, a_base + virtual_address, virtual_size };
                    break;
                }
            }
        }
        return segments;
    }
}
