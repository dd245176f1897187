/*
 * Builds the address library's file name and the names under which the loader opens its shared
 * tables and their locks; own_table_name and shared_table_lock_name extend a table name passed to
 * them.
 */
#include "REL/AddressLibraryNames.h"

#include <cstdint>

#include "common/detail/Format.h"

#include "REL/detail/AddressLibraryFormat.h"

namespace REL::database
{
    std::string addresslib_file_name(const Version& a_version, Platform a_platform)
    {
        auto name = fmt::format("{}{}", addresslib_file_prefix, a_version.string("-"));
        // The platform number is left out for steam alone; shared_table_name writes it for steam
        // too.
        if (a_platform != Platform::steam) {
            name += fmt::format("-{}", static_cast<std::int32_t>(a_platform));
        }
        name += addresslib_file_suffix;
        return name;
    }

    std::string shared_table_name(const Version& a_version, Platform a_platform)
    {
        return fmt::format("{}{}-{}-{}", shared_table_prefix, format_version, a_version.string("-"),
            static_cast<std::int32_t>(a_platform));
    }

    std::string own_table_name(std::string_view a_shared_name, const table_identity& a_identity)
    {
        // Padding gives the digest at least 16 hex digits: 0xAB becomes 00000000000000AB.
        return fmt::format("{}-{}-{:016X}", a_shared_name, a_identity.file_size, a_identity.digest);
    }

    std::string shared_table_lock_name(std::string_view a_table_name)
    {
        std::string name(a_table_name);
        name += shared_table_lock_suffix;
        return name;
    }
}
