#pragma once

#include <string>
#include <string_view>

#include "REL/Platform.h"
#include "REL/TableIdentity.h"
#include "REL/Version.h"

// The names the address library goes by, computed without touching the system: the loader, the tools and the
// tests all take them from here.
namespace REL::database
{
    // Where the game's address library lives, relative to the game's current directory.
    inline constexpr std::string_view plugins_folder = "Data\\SFSE\\Plugins";

    // Every address library's file name starts and ends so.
    inline constexpr std::string_view addresslib_file_prefix = "versionlib-";
    inline constexpr std::string_view addresslib_file_suffix = ".bin";

    // "versionlib-<build with '-'>.bin", with "-<platform number>" before ".bin" for every edition but Steam:
    // "versionlib-1-14-70-0.bin", "versionlib-1-14-70-0-1.bin".
    [[nodiscard]] std::string addresslib_file_name(const Version& a_version, Platform a_platform);

    // Every plug-in of the process that reads the same library shares one table under this name.
    inline constexpr std::string_view shared_table_prefix = "Quillfern-Offsets-v";

    // "Quillfern-Offsets-v<format>-<build with '-'>-<platform number>".
    [[nodiscard]] std::string shared_table_name(const Version& a_version, Platform a_platform);

    // The table of a plug-in whose file is not the one the shared table a_shared_name was made from: that name
    // with the file's size and digest after it, "Quillfern-Offsets-v2-1-14-70-0-0-2371-0123456789ABCDEF", so
    // plug-ins of that same file share it in turn.
    [[nodiscard]] std::string own_table_name(std::string_view a_shared_name, const table_identity& a_identity);

    // The named mutex that guards the table a_table_name names: the table's name with this after it. Mappings
    // and mutexes share one namespace, so the two names must differ.
    inline constexpr std::string_view shared_table_lock_suffix = "-Lock";

    // "Quillfern-Offsets-v<format>-<build with '-'>-<platform number>-Lock".
    [[nodiscard]] std::string shared_table_lock_name(std::string_view a_table_name);
}
