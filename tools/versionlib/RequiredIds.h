#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace versionlib
{
    struct RequiredId
    {
        std::uint64_t id;
        std::string_view name;
    };

    // Every address-library ID the Quillfern plug-in resolves; the game build's library must hold all of them.
    inline constexpr std::array<RequiredId, 5> required_ids{ {
        { 109'296, "GetReferencedObject" },
        { 198'219, "InternString" },
        { 86'123, "FindFormByEditorID" },
        { 36'754, "ReleaseString" },
        { 86'125, "FindFormByFormID" },
    } };
}
