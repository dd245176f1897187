/*
 * Reads "id,offset" text in one pass into a table that keeps the order of the lines. parse_csv
 * cuts off a line at a time, skips those without data and checks each ID against the ones before
 * it. It stops at the first bad line with error set, while entries still holds the pairs read so
 * far, so a caller has to look at error first.
 */
#include "Csv.h"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "Numbers.h"
#include "Text.h"

namespace versionlib
{
    namespace
    {
        bool is_header(std::string_view a_first, std::string_view a_second) noexcept
        {
            // Setting bit 0x20 turns an ASCII capital into its small letter, so "ID,Offset"
            // matches too; a_word has to be lower case.
            const auto same = [](std::string_view a_text, std::string_view a_word) {
                return std::equal(a_text.begin(), a_text.end(), a_word.begin(), a_word.end(),
                    [](char a_lhs, char a_rhs) { return (a_lhs | 0x20) == a_rhs; });
            };
            return same(a_first, "id") && same(a_second, "offset");
        }
    }

    CsvTable parse_csv(std::string_view a_text)
    {
        CsvTable out;
        // Spreadsheets often save UTF-16, or UTF-8 behind a byte-order mark, which is fine.
        if (a_text.starts_with("\xFF\xFE") || a_text.starts_with("\xFE\xFF")) {
            out.error = "1: the file is UTF-16 text; save it as UTF-8 or plain text";
            return out;
        }
        if (a_text.starts_with("\xEF\xBB\xBF")) {
            a_text.remove_prefix(3);
        }
        std::unordered_map<std::uint64_t, std::size_t> first_line;
        std::size_t line_number = 0;
        bool seen_data = false;

        while (!a_text.empty()) {
            const auto newline = a_text.find('\n');
            auto line = a_text.substr(0, newline);
            // A last line without a newline takes all the remaining text, which ends the loop.
            a_text.remove_prefix(newline == std::string_view::npos ? a_text.size() : newline + 1);
            // Counted before blank lines and comments are skipped, so messages give the line's
            // real position in the file.
            ++line_number;

            if (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
            }
            line = trim(line);
            if (line.empty() || line.front() == '#') {
                continue;
            }

            const auto comma = line.find(',');
            const auto first = trim(line.substr(0, comma));
            const auto second = comma == std::string_view::npos ? std::string_view{} : trim(line.substr(comma + 1));
            if (!seen_data && comma != std::string_view::npos && is_header(first, second)) {
                seen_data = true;
                continue;
            }
            seen_data = true;

            const auto id = parse_number(first);
            const auto offset = parse_number(second);
            // A second comma is refused: "7,0x10,3" splits into "7" and "0x10,3".
            if (comma == std::string_view::npos || second.find(',') != std::string_view::npos || !id || !offset) {
                out.error = fmt::format("{}: expected \"id,offset\" with decimal or 0x-hex numbers, got \"{}\"",
                    line_number, printable(line));
                return out;
            }
            const auto [at, added] = first_line.try_emplace(*id, line_number);
            if (!added) {
                out.error = fmt::format("{}: ID {} is already given on line {}", line_number, *id, at->second);
                return out;
            }
            out.entries.push_back({ *id, *offset });
        }
        return out;
    }
}
