#pragma once

#include <cstdint>
#include <string>

#include "REL/AddressLibraryFormat.h"

namespace REL::database
{
    // A named, process-shared, read-write mapping of the unpacked address table. Owns its mapping handle and
    // view; both go when it is released or destroyed.
    class shared_table_t
    {
    public:
        enum class opened
        {
            failed,    // the system refused the mapping or its view
            existing,  // another plug-in made it: the table is theirs, as they left it
            created,   // new and zero-filled: the caller fills it
        };

        shared_table_t() noexcept = default;
        shared_table_t(const shared_table_t&) = delete;
        shared_table_t& operator=(const shared_table_t&) = delete;
        ~shared_table_t() { release(); }

        // Opens the table under a_name, or creates it a_bytes long when none exists yet, and maps a_bytes of it.
        // A creation that finds the name taken (another process made it in between) opens that table.
        [[nodiscard]] opened open_or_create(const std::wstring& a_name, std::uint64_t a_bytes) noexcept;

        void release() noexcept;

        [[nodiscard]] id_offset* data() const noexcept { return static_cast<id_offset*>(view_); }

    private:
        bool map_view(std::uint64_t a_bytes) noexcept;

        void* mapping_handle_{ nullptr };
        void* view_{ nullptr };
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
