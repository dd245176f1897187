/*
 * Holds a four-part build number as a plain value that converts to text and to and from one 32-bit
 * word, and prints through fmt. Equality compares the full 16-bit parts, while the packed word has
 * room for fewer bits.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/detail/Format.h"

namespace REL
{
    // A build version of four 16-bit parts. "." separates them in messages, "-" in file and shared-memory names.
    struct Version
    {
        std::uint16_t major{ 0 };
        std::uint16_t minor{ 0 };
        std::uint16_t patch{ 0 };
        std::uint16_t build{ 0 };

        constexpr Version() noexcept = default;
        // clang-format off
        constexpr Version(
            std::uint16_t a_major, std::uint16_t a_minor, std::uint16_t a_patch, std::uint16_t a_build) noexcept :
            major(a_major), minor(a_minor), patch(a_patch), build(a_build)
        // clang-format on
        {}

        [[nodiscard]] std::string string(std::string_view a_separator = ".") const;

        // Packed form: major bits 31-24, minor 23-16, patch 15-4, build 3-0.
        [[nodiscard]] static constexpr Version unpack(std::uint32_t a_packed) noexcept
        {
            // 0x010701D0 gives 1, 7, 0x01D = 29 and 0.
            return Version{
                static_cast<std::uint16_t>((a_packed >> 24) & 0xFF),
                static_cast<std::uint16_t>((a_packed >> 16) & 0xFF),
                static_cast<std::uint16_t>((a_packed >> 4) & 0xFFF),
                static_cast<std::uint16_t>(a_packed & 0xF),
            };
        }

        [[nodiscard]] constexpr std::uint32_t pack() const noexcept
        {
            // Masking drops the high bits of a part above 255, 255, 4095 or 15: build 16 packs as
            // 0. The casts precede the shifts because a major of 128 or more, shifted by 24,
            // overflows int.
            return (static_cast<std::uint32_t>(major & 0xFF) << 24) | (static_cast<std::uint32_t>(minor & 0xFF) << 16) |
                   (static_cast<std::uint32_t>(patch & 0xFFF) << 4) | static_cast<std::uint32_t>(build & 0xF);
        }

        friend constexpr bool operator==(const Version&, const Version&) noexcept = default;
    };
}

template <>
struct fmt::formatter<REL::Version> : fmt::formatter<std::string_view>
{
    template <class FormatContext>
    auto format(const REL::Version& a_version, FormatContext& a_ctx) const
    {
        // The temporary string outlives the call, so the view stays valid; the inherited parse
        // accepts string specs such as width.
        return fmt::formatter<std::string_view>::format(a_version.string("."), a_ctx);
    }
};
