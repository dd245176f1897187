#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "REL/Version.h"

namespace versionlib
{
    // An unsigned 64-bit number written in decimal or as 0x-hex; nothing else around it, no sign, no overflow.
    [[nodiscard]] std::optional<std::uint64_t> parse_number(std::string_view a_text) noexcept;

    // "1.14.70.0": exactly four decimal parts of 0 to 65535.
    [[nodiscard]] std::optional<REL::Version> parse_version(std::string_view a_text) noexcept;

    // The text without leading and trailing spaces and tabs.
    [[nodiscard]] std::string_view trim(std::string_view a_text) noexcept;
}
