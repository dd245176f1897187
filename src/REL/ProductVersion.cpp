#include "REL/detail/ProductVersion.h"

#include <cstdint>
#include <limits>

namespace REL::detail
{
    namespace
    {
        bool is_space(wchar_t a_c) noexcept
        {
            return a_c == L' ' || a_c == L'\t' || a_c == L'\n' || a_c == L'\v' || a_c == L'\f' || a_c == L'\r';
        }

        bool is_digit(wchar_t a_c) noexcept { return a_c >= L'0' && a_c <= L'9'; }

        // One field in strtol's manner; the status says whether it held a number that fits 32 bits.
        ProductVersionRead::status read_field(std::wstring_view a_field, std::int32_t& a_value) noexcept
        {
            std::size_t i = 0;
            while (i < a_field.size() && is_space(a_field[i])) {
                ++i;
            }
            bool negative = false;
            if (i < a_field.size() && (a_field[i] == L'+' || a_field[i] == L'-')) {
                negative = a_field[i] == L'-';
                ++i;
            }
            if (i == a_field.size() || !is_digit(a_field[i])) {
                return ProductVersionRead::status::no_digits;
            }

            // The negative limit is one larger, 2147483648 against 2147483647, so that the lowest
            // 32-bit value still parses.
            const std::int64_t limit = negative ? -std::int64_t{ std::numeric_limits<std::int32_t>::min() }
                                                : std::int64_t{ std::numeric_limits<std::int32_t>::max() };
            std::int64_t magnitude = 0;
            for (; i < a_field.size() && is_digit(a_field[i]); ++i) {
                magnitude = magnitude * 10 + (a_field[i] - L'0');
                // Tested after each digit, so the 64-bit magnitude cannot overflow however long
                // the field is.
                if (magnitude > limit) {
                    return ProductVersionRead::status::overflow;
                }
            }
            // Whatever follows the digits is ignored: "640b" reads as 640.
            a_value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
            return ProductVersionRead::status::ok;
        }
    }

    ProductVersionRead parse_product_version(std::wstring_view a_text) noexcept
    {
        ProductVersionRead out;
        std::uint16_t parts[4]{};

        std::size_t begin = 0;
        std::size_t field = 0;
        // Missing fields stay 0 and text after the fourth is not read, so "1.6" gives 1.6.0.0. A
        // trailing dot adds no field, but "1..2" fails at field 1 with no_digits.
        for (; field < 4 && begin < a_text.size(); ++field) {
            auto end = a_text.find(L'.', begin);
            if (end == std::wstring_view::npos) {
                end = a_text.size();
            }
            std::int32_t value = 0;
            const auto status = read_field(a_text.substr(begin, end - begin), value);
            if (status != ProductVersionRead::status::ok) {
                out.result = status;
                out.field = field;
                return out;
            }
            // Keeps the low 16 bits: 65536 becomes 0 and -1 becomes 65535.
            parts[field] = static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) & 0xFFFF);
            begin = end + 1;
        }

        // Reached with no field only when the text is empty.
        if (field == 0) {
            out.result = ProductVersionRead::status::no_digits;
            return out;
        }
        out.version = Version{ parts[0], parts[1], parts[2], parts[3] };
        return out;
    }
}
