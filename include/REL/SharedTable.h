#pragma once

#include <cstdint>
#include <string>

#include "REL/TableIdentity.h"
#include "REL/detail/AddressLibraryFormat.h"

namespace REL::database
{
    // A named, process-shared, read-write mapping of the unpacked address table. Owns its mapping handle and
    // view; both go when it is released or destroyed.
    //
    // A table this framework makes has its entries at the start, then, on the first page boundary after them, a
    // page of its own: the table's record. Once the table is filled and sorted, its maker writes the identity of
    // the file it was made from there, then the finished mark, so a later plug-in that finds the mark and its
    // own file's identity attaches without waiting for the table's lock. The record is found from the
    // table's own size, so a plug-in whose file has another count never takes some entry for it. Peers that
    // make tables without the page (just count x 16 bytes) leave no record; they are still opened, under the
    // lock.
    class shared_table_t
    {
    public:
        enum class opened
        {
            failed,    // no such table to open, or the system refused the mapping or its view
            existing,  // another plug-in made it: the table is theirs, as they left it
            created,   // new and zero-filled: the caller fills it, then writes its identity and marks it
        };

        // What a mapped table is to a plug-in whose file has a given identity.
        enum class fit
        {
            finished,    // made from that file and marked finished
            unfinished,  // made from that file, with no mark yet: its maker is still at work, or ended
            peer,        // no record, and just the size of that file's entries: a peer's, taken as it comes
            foreign,     // made from another file, or of a size that is not the file's: never to be written
        };

        // The size of the record page, and the alignment of where it starts.
        static constexpr std::uint64_t mark_room = 4096;

        shared_table_t() noexcept = default;
        shared_table_t(const shared_table_t&) = delete;
        shared_table_t& operator=(const shared_table_t&) = delete;
        ~shared_table_t() { release(); }

        // Opens the table under a_name and maps all of it, when it exists; creates nothing.
        [[nodiscard]] opened open_existing(const std::wstring& a_name) noexcept;

        // Opens the table under a_name, or creates it for a_entry_bytes of entries and the record when none
        // exists yet, and maps all of it. A creation that finds the name taken (another process made it in
        // between) opens that table. An empty a_name makes a table that no other plug-in can open.
        [[nodiscard]] opened open_or_create(const std::wstring& a_name, std::uint64_t a_entry_bytes) noexcept;

        void release() noexcept;

        [[nodiscard]] id_offset* data() const noexcept { return static_cast<id_offset*>(view_); }

        // Compares the mapped table with what a table made from a file of a_identity is.
        [[nodiscard]] fit match(const table_identity& a_identity) const noexcept;

        // The maker's last write but the mark into a table it filled: which file it was made from.
        void write_identity(const table_identity& a_identity) noexcept;

        // Marks the table finished; call only once it is filled and sorted, before the lock is released, and
        // only on a table whose record holds the identity it was filled from.
        void mark_finished() noexcept;

    private:
        opened map_all(opened a_result) noexcept;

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

        // Gives up ownership, and keeps the handle until release: closing it is a round trip to the system that
        // a load need not wait for, and the mutex stays the same object for everyone meanwhile.
        void unlock() noexcept;

        // The system's error code of the last failed take.
        [[nodiscard]] std::uint32_t error() const noexcept { return error_; }

    private:
        void* handle_{ nullptr };
        bool owned_{ false };
        std::uint32_t error_{ 0 };
    };
}
