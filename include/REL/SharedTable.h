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
        shared_table_t() noexcept = default;
        shared_table_t(const shared_table_t&) = delete;
        shared_table_t& operator=(const shared_table_t&) = delete;
        ~shared_table_t() { release(); }

        // Maps a_bytes of the table another plug-in made under a_name; false when there is none to map.
        [[nodiscard]] bool attach(const std::wstring& a_name, std::uint64_t a_bytes) noexcept;

        // Opens the table under a_name, or creates it a_bytes long when none exists yet, and maps it; false
        // when the system refuses either.
        [[nodiscard]] bool open_or_create(const std::wstring& a_name, std::uint64_t a_bytes) noexcept;

        void release() noexcept;

        [[nodiscard]] id_offset* data() const noexcept { return static_cast<id_offset*>(view_); }

    private:
        bool map_view(std::uint64_t a_bytes) noexcept;

        void* mapping_handle_{ nullptr };
        void* view_{ nullptr };
    };
}
