#pragma once

#include <cstdint>
#include <string>

#include "REL/AddressLibraryFormat.h"

namespace REL::database
{
    // A named, process-shared, read-write mapping of the unpacked address table. Owns its mapping handle and
    // view; both go when it is released or destroyed.
    //
    // A table this framework makes is one page longer than its entries. Its maker writes a finished mark at
    // the start of that page once the table is filled and sorted, so a later plug-in that finds the mark
    // attaches without waiting for the table's lock. Peers that make tables without the page leave no mark;
    // they are still opened, under the lock.
    class shared_table_t
    {
    public:
        enum class opened
        {
            failed,    // no such table to open, the system refused the mapping or its view, or the table is too
                       // short for its entries
            existing,  // another plug-in made it: the table is theirs, as they left it
            created,   // new and zero-filled: the caller fills it
        };

        // The room after the entries that holds the finished mark.
        static constexpr std::uint64_t mark_room = 4096;

        shared_table_t() noexcept = default;
        shared_table_t(const shared_table_t&) = delete;
        shared_table_t& operator=(const shared_table_t&) = delete;
        ~shared_table_t() { release(); }

        // Opens the table under a_name and maps all of it, when it exists; creates nothing.
        [[nodiscard]] opened open_existing(const std::wstring& a_name) noexcept;

        // Opens the table under a_name, or creates it for a_entry_bytes of entries and the mark when none exists
        // yet, and maps all of it. A creation that finds the name taken (another process made it in between)
        // opens that table. A table shorter than a_entry_bytes is refused.
        [[nodiscard]] opened open_or_create(const std::wstring& a_name, std::uint64_t a_entry_bytes) noexcept;

        void release() noexcept;

        [[nodiscard]] id_offset* data() const noexcept { return static_cast<id_offset*>(view_); }

        // Whether the mapped table has room for the finished mark after a_count entries: made by this framework.
        [[nodiscard]] bool has_mark_room(std::uint64_t a_count) const noexcept;

        // Whether the table carries the finished mark of a_count entries.
        [[nodiscard]] bool marked_finished(std::uint64_t a_count) const noexcept;

        // Marks the table finished; call only once it is filled and sorted, before the lock is released.
        void mark_finished(std::uint64_t a_count) noexcept;

    private:
        opened map_all(opened a_result, std::uint64_t a_entry_bytes) noexcept;

        void* mapping_handle_{ nullptr };
        void* view_{ nullptr };
        std::uint64_t view_bytes_{ 0 };
    };

    // The named mutex that guards a shared table across processes: whoever creates the table holds it until
    // the table is filled and sorted, and every plug-in takes it before it opens the table, so a table opened
    // under it is finished. Owns its handle and releases what it holds when released or destroyed.
    class shared_table_lock_t
    {
    public:
        enum class taken
        {
            owned,
            abandoned,  // owned, but its last owner ended without releasing it: a table it made may be unfinished
            timed_out,
            failed,  // the mutex could not be opened or created, or the wait failed (see error())
        };

        shared_table_lock_t() noexcept = default;
        shared_table_lock_t(const shared_table_lock_t&) = delete;
        shared_table_lock_t& operator=(const shared_table_lock_t&) = delete;
        ~shared_table_lock_t() { release(); }

        // Opens or creates the mutex a_name and waits up to a_timeout_ms for it.
        [[nodiscard]] taken take(const std::wstring& a_name, std::uint32_t a_timeout_ms) noexcept;

        void release() noexcept;

        // The system's error code of the last failed take.
        [[nodiscard]] std::uint32_t error() const noexcept { return error_; }

    private:
        void* handle_{ nullptr };
        bool owned_{ false };
        std::uint32_t error_{ 0 };
    };
}
