#pragma once

#include <cstdint>
#include <string_view>

namespace REL
{
    // The game's store edition; it picks the address library file and the shared table's name.
    enum class Platform : std::int32_t
    {
        unidentified = -1,
        steam = 0,
        msstore = 1,
    };

    // "Steam" for steam, "Microsoft Store" for anything else.
    [[nodiscard]] std::string_view to_string(Platform a_platform) noexcept;
}
