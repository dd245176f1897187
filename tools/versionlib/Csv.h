#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "REL/detail/AddressLibraryFormat.h"

namespace versionlib
{
    struct CsvTable
    {
        std::vector<REL::database::id_offset> entries;  // in the order of the lines
        std::string error;                              // "<line>: <what>" for the first bad line; empty if none
    };

    // One "id,offset" pair a line, each number decimal or 0x-hex. Blank lines and lines starting with '#' are
    // skipped, as is a first line "id,offset"; spaces around fields, a trailing CR and a leading UTF-8
    // byte-order mark are ignored. The same ID twice is an error: the plug-in would pick either of them.
    // UTF-16 text is refused as such.
    [[nodiscard]] CsvTable parse_csv(std::string_view a_text);
}
