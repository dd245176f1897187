#pragma once

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

// How the sandbox reads the words and numbers of its options, console lines and files.
namespace sandbox
{
    // a_text without the blanks and tabs at either end.
    [[nodiscard]] inline std::string_view trim(std::string_view a_text)
    {
        const auto first = a_text.find_first_not_of(" \t");
        if (first == std::string_view::npos) {
            return {};
        }
        return a_text.substr(first, a_text.find_last_not_of(" \t") - first + 1);
    }

    // The whole of a_text as a decimal number of type T: nothing when it is empty, holds anything else or does
    // not fit.
    template <class T>
    [[nodiscard]] std::optional<T> parse_decimal(std::string_view a_text)
    {
        T value{};
        const auto* end = a_text.data() + a_text.size();
        const auto [ptr, ec] = std::from_chars(a_text.data(), end, value);
        if (a_text.empty() || ec != std::errc{} || ptr != end) {
            return std::nullopt;
        }
        return value;
    }
}
