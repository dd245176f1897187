/*
 * Joins the four version numbers with the separator: "_" gives "1_6_640_0".
 */
#include "REL/Version.h"

namespace REL
{
    std::string Version::string(std::string_view a_separator) const
    {
        return fmt::format("{}{}{}{}{}{}{}", major, a_separator, minor, a_separator, patch, a_separator, build);
    }
}
