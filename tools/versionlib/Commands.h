#pragma once

// The commands of versionlib. Each takes its parsed arguments and prints into the console.

#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "Cli.h"
#include "Library.h"

namespace versionlib
{
    struct Arguments
    {
        std::vector<std::string> positional;
        std::map<std::string, std::string, std::less<>> options;  // "--version" -> "1.14.70.0"
        std::set<std::string, std::less<>> flags;                 // "--csv"
    };

    int run_info(const Arguments& a_args, Console& a_console);
    int run_dump(const Arguments& a_args, Console& a_console);
    int run_find(const Arguments& a_args, Console& a_console);
    int run_check(const Arguments& a_args, Console& a_console);
    int run_pack(const Arguments& a_args, Console& a_console);
    int run_diff(const Arguments& a_args, Console& a_console);

    template <class... Args>
    void print(std::string& a_to, fmt::format_string<Args...> a_format, Args&&... a_args)
    {
        fmt::format_to(std::back_inserter(a_to), a_format, std::forward<Args>(a_args)...);
    }

    // Loads a_path; on failure prints "versionlib: <diagnosis>" and gives an empty result.
    [[nodiscard]] std::optional<Library> load_or_report(const std::string& a_path, Console& a_console,
        const EntryVisitor& a_visit = {});

    // Opens a loaded library's entries in ID order; on failure prints "versionlib: <diagnosis>".
    [[nodiscard]] bool open_or_report(const Library& a_library, SortedEntries& a_entries, Console& a_console);
}
