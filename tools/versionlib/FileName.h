#pragma once

#include <optional>
#include <string_view>

#include "REL/Version.h"

namespace versionlib
{
    // What the plug-in's own file name scheme says about a file: "versionlib-1-14-70-0.bin" is the Steam edition
    // of build 1.14.70.0, "versionlib-1-14-70-0-1.bin" the Microsoft Store edition.
    struct FileNameInfo
    {
        REL::Version version{};
        bool msstore{ false };
    };

    // The last path element is read; letters match in any case, as the Windows file system does.
    // Empty when the name does not follow the scheme.
    [[nodiscard]] std::optional<FileNameInfo> parse_file_name(std::string_view a_path) noexcept;

    [[nodiscard]] constexpr std::string_view edition_name(bool a_msstore) noexcept
    {
        return a_msstore ? "Microsoft Store" : "Steam";
    }
}
