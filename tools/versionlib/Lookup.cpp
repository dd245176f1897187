#include <vector>

#include "Commands.h"
#include "Numbers.h"
#include "RequiredIds.h"

namespace versionlib
{
    int run_dump(const Arguments& a_args, Console& a_console)
    {
        auto library = load_or_report(a_args.positional[0], a_console);
        if (!library) {
            return exit_trouble;
        }
        sort_by_id(*library);
        auto& out = a_console.out;
        const auto entries = library->entries();
        if (a_args.flags.contains("--csv")) {
            out.reserve(out.size() + entries.size() * 20 + 16);
            print(out, "id,offset\n");
            for (const auto& entry : entries) {
                print(out, "{},0x{:X}\n", entry.id, entry.offset);
            }
        } else {
            out.reserve(out.size() + entries.size() * 24);
            for (const auto& entry : entries) {
                print(out, "{:>10}  0x{:08X}\n", entry.id, entry.offset);
            }
        }
        return exit_yes;
    }

    int run_find(const Arguments& a_args, Console& a_console)
    {
        // Every ID is checked before the file is read, so a typo is not mistaken for a missing ID.
        std::vector<std::uint64_t> ids;
        for (std::size_t i = 1; i < a_args.positional.size(); ++i) {
            const auto id = parse_number(a_args.positional[i]);
            if (!id) {
                print(a_console.err, "versionlib find: \"{}\" is not an ID (decimal or 0x-hex)\n",
                    a_args.positional[i]);
                return exit_trouble;
            }
            ids.push_back(*id);
        }
        auto library = load_or_report(a_args.positional[0], a_console);
        if (!library) {
            return exit_trouble;
        }

        bool all_found = true;
        for (const auto id : ids) {
            if (const auto* entry = find_entry(*library, id)) {
                print(a_console.out, "{:>10}  0x{:08X}\n", id, entry->offset);
            } else {
                print(a_console.out, "{:>10}  not found\n", id);
                all_found = false;
            }
        }
        return all_found ? exit_yes : exit_no;
    }

    int run_check(const Arguments& a_args, Console& a_console)
    {
        // The plug-in takes its file by the running build's name and stops when the header says otherwise,
        // before it reads any entry.
        auto loaded = load_library(a_args.positional[0]);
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
        auto library = std::move(loaded.library);

        auto& out = a_console.out;
        const auto entries = library->entries();
        print(out, "{}: game {}, {}, {} entries\n", library->path, library->header.version,
            library->name ? edition_name(library->name->msstore) : "store edition unknown", entries.size());

        std::size_t missing = 0;
        for (const auto& required : required_ids) {
            const auto* entry = find_entry(*library, required.id);
            if (!entry) {
                print(out, "  missing  {:>6}  {}\n", required.id, required.name);
                ++missing;
                continue;
            }
            print(out, "  found    {:>6}  {:<20} 0x{:08X}", required.id, required.name, entry->offset);
            const auto* const end = entries.data() + entries.size();
            std::size_t copies = 1;
            for (const auto* next = entry + 1; next != end && next->id == required.id; ++next) {
                ++copies;
            }
            if (copies > 1) {
                print(out, " (listed {} times; the plug-in may use any of them)", copies);
            }
            print(out, "\n");
        }

        if (missing == 0) {
            print(out, "Quillfern can use this file: it holds all {} IDs the plug-in needs.\n", required_ids.size());
        } else {
            print(out, "Quillfern cannot use this file: {} of the {} IDs the plug-in needs {} missing.\n", missing,
                required_ids.size(), missing == 1 ? "is" : "are");
        }
        if (!library->name) {
            print(out, "note: the plug-in only reads files named versionlib-<version>[-1].bin\n");
        }
        return missing == 0 ? exit_yes : exit_no;
    }
}
