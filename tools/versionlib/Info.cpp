/*
 * Prints the facts of one library file as labelled lines and sends failures as one line to the
 * error stream. run_info loads the file, which checks it from end to end, and turns to
 * SortedEntries only when the IDs do not ascend. Both steps report through load_or_report and
 * open_or_report, which leaves the caller just the exit code to choose, and both come before the
 * first line of output, so a failed run prints no partial table.
 */
#include <string_view>

#include "Commands.h"
#include "Text.h"

namespace versionlib
{
    namespace
    {
        // The header's name field as printable text: up to its terminator, other bytes as \xNN.
        std::string make_printable_name(const REL::database::header_t& a_header)
        {
            std::string out;
            for (const char c : a_header.name) {
                if (c == '\0') {
                    break;
                }
                // Where char is signed, a byte such as 0xE9 is negative; the cast makes it 233,
                // which prints as \xE9.
                const auto byte = static_cast<unsigned char>(c);
                // The backslash is escaped too, as \x5C, so a name holding the four characters
                // \x41 does not look like one escaped byte.
                if (byte >= 0x20 && byte < 0x7F && c != '\\') {
                    out.push_back(c);
                } else {
                    print(out, "\\x{:02X}", byte);
                }
            }
            return out;
        }
    }

    std::optional<Library> load_or_report(const std::string& a_path, Console& a_console, const EntryVisitor& a_visit)
    {
        auto loaded = load_library(a_path, a_visit);
        if (!loaded.library) {
            print(a_console.err, "versionlib: {}\n", loaded.failure);
        }
        // library is a member of a local, so without the move the optional would be copied.
        return std::move(loaded.library);
    }

    bool open_or_report(const Library& a_library, SortedEntries& a_entries, Console& a_console)
    {
        std::string failure;
        if (!a_entries.open(a_library, failure)) {
            print(a_console.err, "versionlib: {}\n", failure);
            return false;
        }
        return true;
    }

    int run_info(const Arguments& a_args, Console& a_console)
    {
        auto library = load_or_report(a_args.positional[0], a_console);
        if (!library) {
            return exit_trouble;
        }
        // Ascending IDs show every repeat next to its first entry; otherwise only the sorted table does.
        std::size_t duplicates = library->repeats;
        // With IDs 5, 7, 5 repeats is 0, as no entry equals the one before it; sorted they are 5,
        // 5, 7 with two unique IDs, so 3 - 2 = 1 duplicate.
        if (!library->ascending) {
            SortedEntries sorted;
            if (!open_or_report(*library, sorted, a_console)) {
                return exit_trouble;
            }
            duplicates = library->count() - sorted.unique_count();
        }

        auto& out = a_console.out;
        const auto& header = library->header;
        print(out, "file           {}\n", printable(library->path));
        print(out, "format         {}\n", REL::database::format_version);
        print(out, "game version   {}\n", describe_version(*library));
        if (library->name) {
            print(out, "store edition  {} (from the file name)\n", edition_name(library->name->msstore));
        } else {
            print(out, "store edition  unknown (the file name is not versionlib-<version>[-1].bin)\n");
        }
        print(out, "name           \"{}\"\n", make_printable_name(header));
        print(out, "pointer size   {}\n", header.pointer_size);
        print(out, "entries        {}\n", library->count());
        if (library->ascending) {
            print(out, "IDs ascend     yes\n");
        } else {
            print(out, "IDs ascend     no (entry index {} has ID {} after {})\n", library->first_descent,
                library->descent_id, library->descent_after);
        }
        if (duplicates == 0) {
            print(out, "duplicate IDs  none\n");
        } else {
            print(out, "duplicate IDs  {} (the plug-in may use any one of the entries of such an ID)\n", duplicates);
        }
        // Without entries min_id and max_id still have their initial 0, which would read as a
        // range.
        if (library->count() != 0) {
            print(out, "ID range       {} to {}\n", library->min_id, library->max_id);
        }
        print(out, "file size      {} bytes\n", library->file_size);
        // Cannot wrap: entries_end covers the header and the decoded entries, bytes that file_size
        // has counted too.
        const auto after = library->file_size - library->entries_end;
        if (after == 0) {
            print(out, "entries end    at byte {}, the end of the file\n", library->entries_end);
        } else {
            print(out, "entries end    at byte {}; {} bytes after them are never read\n", library->entries_end, after);
        }
        if (const auto mismatch = make_version_mismatch(library->path, header.version); !mismatch.empty()) {
            print(out, "warning        the plug-in would stop: {}\n", mismatch);
        }
        return exit_yes;
    }
}
