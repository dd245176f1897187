#pragma once

#include <string>
#include <string_view>

namespace versionlib
{
    // a_text as it may be printed: valid UTF-8 stays as it is; control characters, bytes that are not UTF-8 and
    // the invisible byte-order mark are written as \xNN (a byte) or \uNNNN (a character), so that a file name
    // can neither break a one-line message nor hide part of it.
    [[nodiscard]] std::string printable(std::string_view a_text);
}
