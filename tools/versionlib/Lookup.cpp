/*
 * Three commands that read a library file and turn what they learn into printed rows and an exit
 * code: one prints the whole table, one looks up IDs given on the command line, one tests the file
 * against the IDs the plug-in needs. The last two share a path: the wanted IDs become a sorted
 * list without repeats, a visitor fills that list while the file loads, and each ID is then looked
 * up in it. The list must therefore exist before loading starts. The full dump instead loads first
 * and then pulls sorted pieces. Failures return exit_trouble; exit_no is kept for a file that was
 * read but lacks an ID.
 */
#include <algorithm>
#include <vector>

#include "Commands.h"
#include "Numbers.h"
#include "RequiredIds.h"
#include "Text.h"

namespace versionlib
{
    namespace
    {
        // What one pass over the file learns about some IDs: of several entries with one ID, the first in file
        // order is the one the plug-in's search finds after its stable sort.
        struct Sought
        {
            std::uint64_t id;
            // Stays empty until the ID is met, so an offset of 0 in the file still counts as
            // found.
            std::optional<std::uint64_t> offset;
            std::size_t copies{ 0 };
        };

        // a_sought in ascending ID order, each ID once.
        EntryVisitor make_seeker(std::vector<Sought>& a_sought)
        {
            // The list is captured by reference: it must outlive the visitor and must not be
            // resized or reordered while entries are arriving.
            return [&a_sought](std::span<const id_offset> a_entries) {
                for (const auto& entry : a_entries) {
                    // Gives the first wanted ID not below the entry's, which need not be equal.
                    // With 5 and 9 wanted, entry 7 lands on 9 and entry 12 on the end, so both
                    // tests below are needed.
                    const auto at = std::lower_bound(a_sought.begin(), a_sought.end(), entry.id,
                        [](const Sought& a_lhs, std::uint64_t a_id) { return a_lhs.id < a_id; });
                    if (at != a_sought.end() && at->id == entry.id) {
                        // Later duplicates only raise the count: entries 7 at 0x10 and then 7 at
                        // 0x20 leave offset 0x10 and copies 2.
                        if (!at->offset) {
                            at->offset = entry.offset;
                        }
                        ++at->copies;
                    }
                }
            };
        }

        std::vector<Sought> make_sought(const std::vector<std::uint64_t>& a_ids)
        {
            std::vector<Sought> out;
            for (const auto id : a_ids) {
                out.push_back({ id, std::nullopt, 0 });
            }
            // Sorting comes first because unique drops only neighbouring repeats: 9, 5, 9 becomes
            // 5, 9, 9 and then 5, 9. The visitor and lookup also search by halves and need this
            // order.
            std::sort(out.begin(), out.end(),
                [](const Sought& a_lhs, const Sought& a_rhs) { return a_lhs.id < a_rhs.id; });
            out.erase(std::unique(out.begin(), out.end(),
                          [](const Sought& a_lhs, const Sought& a_rhs) { return a_lhs.id == a_rhs.id; }),
                out.end());
            return out;
        }

        // a_id must be one of the IDs the list was made from, since the result is dereferenced
        // without a test. The reference points into a_sought and lives no longer than it.
        const Sought& lookup(const std::vector<Sought>& a_sought, std::uint64_t a_id)
        {
            return *std::lower_bound(a_sought.begin(), a_sought.end(), a_id,
                [](const Sought& a_lhs, std::uint64_t a_value) { return a_lhs.id < a_value; });
        }
    }

    int run_dump(const Arguments& a_args, Console& a_console)
    {
        const auto library = load_or_report(a_args.positional[0], a_console);
        if (!library) {
            return exit_trouble;
        }
        SortedEntries entries;
        if (!open_or_report(*library, entries, a_console)) {
            return exit_trouble;
        }
        auto& out = a_console.out;
        const bool csv = a_args.flags.contains("--csv");
        if (csv) {
            print(out, "id,offset\n");
        }
        // An empty piece ends the loop whether the table is finished or reading failed, so
        // failed() has to be asked afterwards to tell the two apart.
        for (auto piece = entries.next(); !piece.empty(); piece = entries.next()) {
            for (const auto& entry : piece) {
                if (csv) {
                    // The CSV offset has no padding, while the table pads to at least eight
                    // digits: 0x1A2B prints as 0x1A2B here and as 0x00001A2B below.
                    print(out, "{},0x{:X}\n", entry.id, entry.offset);
                } else {
                    print(out, "{:>10}  0x{:08X}\n", entry.id, entry.offset);
                }
                // Tested after each row, so a long dump stops at the first false result instead of
                // formatting the rest.
                if (!a_console.flush()) {
                    return exit_trouble;
                }
            }
        }
        if (entries.failed()) {
            print(a_console.err, "versionlib: {}\n", entries.failure());
            return exit_trouble;
        }
        return exit_yes;
    }

    int run_find(const Arguments& a_args, Console& a_console)
    {
        // Every ID is checked before the file is read, so a typo is not mistaken for a missing ID.
        std::vector<std::uint64_t> ids;
        // Position 0 holds the file path, so the IDs start at 1.
        for (std::size_t i = 1; i < a_args.positional.size(); ++i) {
            const auto id = parse_number(a_args.positional[i]);
            if (!id) {
                print(a_console.err, "versionlib find: \"{}\" is not an ID (decimal or 0x-hex)\n",
                    printable(a_args.positional[i]));
                return exit_trouble;
            }
            ids.push_back(*id);
        }
        auto sought = make_sought(ids);
        // Only success matters here; the answers arrive through the visitor in sought, so the
        // loaded library itself is not kept.
        if (!load_or_report(a_args.positional[0], a_console, make_seeker(sought))) {
            return exit_trouble;
        }

        bool all_found = true;
        // Walks the IDs as typed, not the sorted list, so "9 5 9" prints three rows in that order.
        // One missing ID makes the result exit_no, but the remaining rows are still printed.
        for (const auto id : ids) {
            if (const auto& found = lookup(sought, id); found.offset) {
                print(a_console.out, "{:>10}  0x{:08X}\n", id, *found.offset);
            } else {
                print(a_console.out, "{:>10}  not found\n", id);
                all_found = false;
            }
        }
        return all_found ? exit_yes : exit_no;
    }

    int run_check(const Arguments& a_args, Console& a_console)
    {
        std::vector<std::uint64_t> ids;
        for (const auto& required : required_ids) {
            ids.push_back(required.id);
        }
        auto sought = make_sought(ids);

        // The plug-in takes its file by the running build's name and stops when the header says otherwise,
        // before it reads any entry.
        auto loaded = load_library(a_args.positional[0], make_seeker(sought));
        // The header is examined before the library, so a version mismatch is reported even when
        // the load also failed.
        if (loaded.header) {
            if (const auto mismatch = make_version_mismatch(a_args.positional[0], loaded.header->version);
                !mismatch.empty()) {
                print(a_console.err, "versionlib: {}\n", mismatch);
                return exit_trouble;
            }
        }
        if (!loaded.library) {
            print(a_console.err, "versionlib: {}\n", loaded.failure);
            return exit_trouble;
        }
        const auto& library = *loaded.library;

        auto& out = a_console.out;
        print(out, "{}: game {}, {}, {} entries\n", printable(library.path), describe_version(library),
            library.name ? edition_name(library.name->msstore) : "store edition unknown", library.count());

        std::size_t missing = 0;
        // Every required ID gets a row, even after one is missing, so a single run shows the full
        // extent of the gap.
        for (const auto& required : required_ids) {
            const auto& found = lookup(sought, required.id);
            if (!found.offset) {
                print(out, "  missing  {:>6}  {}\n", required.id, required.name);
                ++missing;
                continue;
            }
            print(out, "  found    {:>6}  {:<20} 0x{:08X}", required.id, required.name, *found.offset);
            if (found.copies > 1) {
                print(out, " (listed {} times; the plug-in may use any of them)", found.copies);
            }
            print(out, "\n");
        }

        if (missing == 0) {
            print(out, "Quillfern can use this file: it holds all {} IDs the plug-in needs.\n", required_ids.size());
        } else {
            print(out, "Quillfern cannot use this file: {} of the {} IDs the plug-in needs {} missing.\n", missing,
                required_ids.size(), missing == 1 ? "is" : "are");
        }
        // This is only a note: the exit code below depends on the missing count alone.
        if (!library.name) {
            print(out, "note: the plug-in only reads files named versionlib-<version>[-1].bin\n");
        }
        return missing == 0 ? exit_yes : exit_no;
    }
}
