#include "Commands.h"

namespace versionlib
{
    namespace
    {
        // The entries in ID order with one entry per ID: the first, which is the one the plug-in's search finds.
        std::vector<id_offset> make_unique_table(Library& a_library)
        {
            sort_by_id(a_library);
            std::vector<id_offset> out;
            out.reserve(a_library.entries().size());
            for (const auto& entry : a_library.entries()) {
                if (out.empty() || out.back().id != entry.id) {
                    out.push_back(entry);
                }
            }
            return out;
        }

        std::string make_title(const Library& a_library, std::size_t a_count)
        {
            return fmt::format("{}  game {}, {}, {} IDs", a_library.path, a_library.header.version,
                a_library.name ? edition_name(a_library.name->msstore) : "store edition unknown", a_count);
        }
    }

    int run_diff(const Arguments& a_args, Console& a_console)
    {
        auto before = load_or_report(a_args.positional[0], a_console);
        auto after = load_or_report(a_args.positional[1], a_console);
        if (!before || !after) {
            return exit_trouble;
        }
        const auto old_table = make_unique_table(*before);
        const auto new_table = make_unique_table(*after);

        auto& out = a_console.out;
        print(out, "--- {}\n+++ {}\n", make_title(*before, old_table.size()), make_title(*after, new_table.size()));

        std::size_t added = 0, removed = 0, moved = 0, unchanged = 0;
        auto lhs = old_table.begin();
        auto rhs = new_table.begin();
        while (lhs != old_table.end() || rhs != new_table.end()) {
            if (rhs == new_table.end() || (lhs != old_table.end() && lhs->id < rhs->id)) {
                print(out, "removed  {:>10}  0x{:08X}\n", lhs->id, lhs->offset);
                ++removed;
                ++lhs;
            } else if (lhs == old_table.end() || rhs->id < lhs->id) {
                print(out, "added    {:>10}  0x{:08X}\n", rhs->id, rhs->offset);
                ++added;
                ++rhs;
            } else {
                if (lhs->offset != rhs->offset) {
                    print(out, "moved    {:>10}  0x{:08X} -> 0x{:08X}\n", lhs->id, lhs->offset, rhs->offset);
                    ++moved;
                } else {
                    ++unchanged;
                }
                ++lhs;
                ++rhs;
            }
        }
        print(out, "{} added, {} removed, {} moved, {} unchanged\n", added, removed, moved, unchanged);
        return added + removed + moved == 0 ? exit_yes : exit_no;
    }
}
