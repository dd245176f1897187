#include <string_view>

#include "Commands.h"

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
                const auto byte = static_cast<unsigned char>(c);
                if (byte >= 0x20 && byte < 0x7F && c != '\\') {
                    out.push_back(c);
                } else {
                    print(out, "\\x{:02X}", byte);
                }
            }
            return out;
        }
    }

    std::optional<Library> load_or_report(const std::string& a_path, Console& a_console)
    {
        auto loaded = load_library(a_path);
        if (!loaded.library) {
            print(a_console.err, "versionlib: {}\n", loaded.failure);
        }
        return std::move(loaded.library);
    }

    int run_info(const Arguments& a_args, Console& a_console)
    {
        auto library = load_or_report(a_args.positional[0], a_console);
        if (!library) {
            return exit_trouble;
        }
        auto& out = a_console.out;
        const auto& header = library->header;
        const auto entries = library->entries();

        print(out, "file           {}\n", library->path);
        print(out, "format         {}\n", REL::database::format_version);
        print(out, "game version   {}\n", header.version);
        if (library->name) {
            print(out, "store edition  {} (from the file name)\n", edition_name(library->name->msstore));
        } else {
            print(out, "store edition  unknown (the file name is not versionlib-<version>[-1].bin)\n");
        }
        print(out, "name           \"{}\"\n", make_printable_name(header));
        print(out, "pointer size   {}\n", header.pointer_size);
        print(out, "entries        {}\n", entries.size());
        if (library->ascending) {
            print(out, "IDs ascend     yes\n");
        } else {
            const auto at = library->first_descent;
            print(out, "IDs ascend     no (entry index {} has ID {} after {})\n", at, entries[at].id,
                entries[at - 1].id);
        }
        const auto duplicates = count_duplicates(*library);
        if (duplicates == 0) {
            print(out, "duplicate IDs  none\n");
        } else {
            print(out, "duplicate IDs  {} (the plug-in may use any one of the entries of such an ID)\n", duplicates);
        }
        if (!entries.empty()) {
            print(out, "ID range       {} to {}\n", entries.front().id, entries.back().id);
        }
        print(out, "file size      {} bytes\n", library->file_size);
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
