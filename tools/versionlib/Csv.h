#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "REL/AddressLibraryFormat.h"

namespace versionlib
{
    struct CsvTable
    {
        std::vector<REL::database::id_offset> entries;  // in the order of the lines
        std::string error;                              // "<line>: <what>" for the first bad line; empty if none
    };

    // One "id,offset" pair a line, each number decimal or 0x-hex. Blank lines and lines starting with '#' are
    // skipped, as is a first line "id,offset"; spaces around fields and a trailing CR are ignored. The same
    // ID twice is an error: the plug-in would pick either of them.
    [[nodiscard]] CsvTable parse_csv(std::string_view a_text);
}
