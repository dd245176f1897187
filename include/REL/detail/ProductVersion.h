#pragma once

#include <cstddef>
#include <string_view>

#include "REL/Version.h"

namespace REL::detail
{
    struct ProductVersionRead
    {
        enum class status
        {
            ok,
            no_digits,  // a field (or the whole text) holds no number
            overflow,   // a field's number does not fit a signed 32-bit integer
        };

        status result{ status::ok };
        Version version{};
        std::size_t field{ 0 };  // the offending field, counted from 0, when result is not ok
    };

    // Reads a ProductVersion text such as "1.14.70.0": up to four "."-separated fields from the left, each a
    // decimal number (leading white space and a sign allowed, ending at the first non-digit), truncated to
    // 16 bits. Missing fields stay 0 and fields after the fourth are ignored. A text with no field at all is
    // no_digits.
    [[nodiscard]] ProductVersionRead parse_product_version(std::wstring_view a_text) noexcept;
}
