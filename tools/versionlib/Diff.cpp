/*
 * Compares two libraries by walking both in ascending ID order side by side, so neither table has
 * to be searched. A UniqueCursor on each side reduces repeated IDs to one entry, and run_diff
 * advances whichever side has the smaller ID, or both when the IDs are equal. Rows are flushed as
 * they are made, and the closing count comes only after both sides are known to have been read
 * without failure.
 */
#include "Commands.h"
#include "Text.h"

namespace versionlib
{
    namespace
    {
        // A library's entries in ID order with one entry per ID: the first, which is the one the plug-in's search
        // finds.
        class UniqueCursor
        {
        public:
            explicit UniqueCursor(SortedEntries& a_entries) : entries_(a_entries) { advance(); }

            [[nodiscard]] bool has() const noexcept { return has_; }
            [[nodiscard]] const id_offset& current() const noexcept { return current_; }

            void advance()
            {
                // Loops past entries that repeat the current ID, fetching a new piece whenever the
                // old one is used up. An empty piece is the end.
                while (true) {
                    if (at_ == piece_.size()) {
                        piece_ = entries_.next();
                        at_ = 0;
                        if (piece_.empty()) {
                            has_ = false;
                            return;
                        }
                    }
                    const auto& entry = piece_[at_++];
                    // started_ lets the first entry through even if its ID is 0, which is also
                    // what the untouched current_ holds. Comparing with current_ works across
                    // pieces, but finds repeats only because equal IDs are neighbours.
                    if (!started_ || entry.id != current_.id) {
                        current_ = entry;
                        has_ = true;
                        started_ = true;
                        return;
                    }
                }
            }

        private:
            // Held by reference and read forward, so the SortedEntries must outlive the cursor and
            // serve no other reader meanwhile.
            SortedEntries& entries_;
            std::span<const id_offset> piece_;
            std::size_t at_{ 0 };
            // A copy, so it does not depend on piece_, which may already have been replaced.
            id_offset current_{};
            bool has_{ false };
            bool started_{ false };
        };

        std::string make_title(const Library& a_library, std::size_t a_count)
        {
            return fmt::format("{}  game {}, {}, {} IDs", printable(a_library.path), describe_version(a_library),
                a_library.name ? edition_name(a_library.name->msstore) : "store edition unknown", a_count);
        }
    }

    int run_diff(const Arguments& a_args, Console& a_console)
    {
        const auto before = load_or_report(a_args.positional[0], a_console);
        // Loaded even if the first file failed, so that one run reports trouble with both.
        const auto after = load_or_report(a_args.positional[1], a_console);
        if (!before || !after) {
            return exit_trouble;
        }
        SortedEntries old_entries;
        SortedEntries new_entries;
        if (!open_or_report(*before, old_entries, a_console) || !open_or_report(*after, new_entries, a_console)) {
            return exit_trouble;
        }

        auto& out = a_console.out;
        print(out, "--- {}\n+++ {}\n", make_title(*before, old_entries.unique_count()),
            make_title(*after, new_entries.unique_count()));

        std::size_t added = 0, removed = 0, moved = 0, unchanged = 0;
        UniqueCursor lhs(old_entries);
        UniqueCursor rhs(new_entries);
        while (lhs.has() || rhs.has()) {
            // An exhausted side counts as having no smaller ID, so the other side's remaining
            // entries all become removed or added. With IDs 1, 2, 4 in A and 2, 3, 4 in B: 1 is
            // removed, 2 is compared, 3 is added, 4 is compared. The last branch is reached only
            // with both sides live and equal IDs.
            if (!rhs.has() || (lhs.has() && lhs.current().id < rhs.current().id)) {
                print(out, "removed  {:>10}  0x{:08X}\n", lhs.current().id, lhs.current().offset);
                ++removed;
                lhs.advance();
            } else if (!lhs.has() || rhs.current().id < lhs.current().id) {
                print(out, "added    {:>10}  0x{:08X}\n", rhs.current().id, rhs.current().offset);
                ++added;
                rhs.advance();
            } else {
                if (lhs.current().offset != rhs.current().offset) {
                    print(out, "moved    {:>10}  0x{:08X} -> 0x{:08X}\n", lhs.current().id, lhs.current().offset,
                        rhs.current().offset);
                    ++moved;
                } else {
                    ++unchanged;
                }
                lhs.advance();
                rhs.advance();
            }
            // No message here: run sees the same write_failure and prints it.
            if (!a_console.flush()) {
                return exit_trouble;
            }
        }
        // The loop also ends when a side stops early, so failure has to be ruled out before the
        // count is given as complete.
        for (const auto* entries : { &old_entries, &new_entries }) {
            if (entries->failed()) {
                print(a_console.err, "versionlib: {}\n", entries->failure());
                return exit_trouble;
            }
        }
        print(out, "{} added, {} removed, {} moved, {} unchanged\n", added, removed, moved, unchanged);
        return added + removed + moved == 0 ? exit_yes : exit_no;
    }
}
