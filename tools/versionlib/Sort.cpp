/*
 * A stable merge sort by ID that works within a fixed buffer. Short runs are sorted by insertion,
 * then neighbouring runs are merged in doubling lengths until one is left. A merge goes through
 * the buffer when either run fits and otherwise splits itself by rotation. Stability rests on
 * every comparison being strict and on ties being settled in favour of the left run.
 */
#include "Sort.h"

#include <algorithm>
#include <memory>

namespace versionlib
{
    namespace
    {
        using iterator = id_offset*;

        bool before(const id_offset& a_lhs, const id_offset& a_rhs) noexcept { return a_lhs.id < a_rhs.id; }

        void insertion_sort(iterator a_first, iterator a_last) noexcept
        {
            for (auto i = a_first + (a_first != a_last ? 1 : 0); i < a_last; ++i) {
                const auto value = *i;
                auto j = i;
                // The strict comparison stops at an equal ID, so a later duplicate stays behind an
                // earlier one.
                for (; j != a_first && before(value, *(j - 1)); --j) {
                    *j = *(j - 1);
                }
                *j = value;
            }
        }

        // Merges the sorted runs [a_first, a_middle) and [a_middle, a_last); of equal IDs the left run's come first.
        void merge(iterator a_first, iterator a_middle, iterator a_last, std::span<id_offset> a_buffer) noexcept
        {
            const auto left = static_cast<std::size_t>(a_middle - a_first);
            const auto right = static_cast<std::size_t>(a_last - a_middle);
            // When the right run's first ID is not below the left run's last, the whole range is
            // already in order. The empty tests come first because both entries are read.
            if (left == 0 || right == 0 || !before(*a_middle, *(a_middle - 1))) {
                return;
            }
            if (left <= a_buffer.size()) {
                // The left run waits in the buffer; the output never overtakes the right run's next entry.
                const auto buffer = a_buffer.data();
                const auto buffer_end = std::copy(a_first, a_middle, buffer);
                auto from_left = buffer;
                auto from_right = a_middle;
                auto out = a_first;
                while (from_left != buffer_end && from_right != a_last) {
                    *out++ = before(*from_right, *from_left) ? *from_right++ : *from_left++;
                }
                // Only left entries can need moving here; what remains of the right run is already
                // in its final place.
                std::copy(from_left, buffer_end, out);
                return;
            }
            if (right <= a_buffer.size()) {
                // The same from the back, with the right run in the buffer.
                const auto buffer = a_buffer.data();
                auto from_right = std::copy(a_middle, a_last, buffer);
                auto from_left = a_middle;
                auto out = a_last;
                // Filling from the back, a tie places the right entry first, which leaves it after
                // its equal on the left.
                while (from_left != a_first && from_right != buffer) {
                    *--out = before(*(from_right - 1), *(from_left - 1)) ? *--from_left : *--from_right;
                }
                std::copy_backward(buffer, from_right, out);
                return;
            }
            // Reached only with an empty buffer. The two entries are known to be out of order, and
            // without this case the split below would pass the same pair on forever.
            if (left == 1 && right == 1) {
                std::swap(*a_first, *a_middle);
                return;
            }
            // Both runs are longer than the buffer: split the longer one in half, find where its middle entry
            // belongs in the other, swap the two inner pieces and merge each side.
            iterator cut_left;
            iterator cut_right;
            // Lower bound on the right and upper bound on the left keep equal IDs in order. For 5
            // 7 9 | 5 6 the cut is at 7, all of the right run goes before it, and the rotation
            // gives 5 5 6 | 7 9.
            if (left > right) {
                cut_left = a_first + left / 2;
                cut_right = std::lower_bound(a_middle, a_last, *cut_left, before);
            } else {
                cut_right = a_middle + right / 2;
                cut_left = std::upper_bound(a_first, a_middle, *cut_right, before);
            }
            const auto new_middle = std::rotate(cut_left, a_middle, cut_right);
            merge(a_first, cut_left, new_middle, a_buffer);
            merge(new_middle, cut_right, a_last, a_buffer);
        }
    }

    void stable_sort_by_id(std::span<id_offset> a_entries, std::span<id_offset> a_buffer) noexcept
    {
        constexpr std::size_t first_run = 16;
        const auto first = a_entries.data();
        const auto size = a_entries.size();
        for (std::size_t at = 0; at < size; at += first_run) {
            insertion_sort(first + at, first + std::min(size, at + first_run));
        }
        for (std::size_t run = first_run; run < size; run *= 2) {
            // A last run without a partner waits for a later round. With 40 entries the runs are
            // 16, 16 and 8: the first round joins the 16s, the second adds the 8.
            for (std::size_t at = 0; at + run < size; at += 2 * run) {
                merge(first + at, first + at + run, first + std::min(size, at + 2 * run), a_buffer);
            }
        }
    }

    void stable_sort_by_id(std::span<id_offset> a_entries)
    {
        const auto entries = a_entries.data();
        if (std::is_sorted(entries, entries + a_entries.size(), before)) {
            return;
        }
        // The shorter of two runs is at most half the table, so below the cap one side fits and no
        // rotation is needed: 1000 entries get a buffer of 501.
        const auto size = std::min(sort_buffer_entries, a_entries.size() / 2 + 1);
        const std::unique_ptr<id_offset[]> buffer(new id_offset[size]);
        stable_sort_by_id(a_entries, std::span(buffer.get(), size));
    }
}
