/*
 * Gives the display name of a platform; every value but steam reads "Microsoft Store".
 */
#include "REL/Platform.h"

namespace REL
{
    std::string_view to_string(Platform a_platform) noexcept
    {
        return a_platform == Platform::steam ? "Steam" : "Microsoft Store";
    }
}
