#pragma once

#include <cstddef>
#include <span>

#include "REL/detail/AddressLibraryFormat.h"

namespace versionlib
{
    using REL::database::id_offset;

    // The most entries the sort takes for its own buffer (8 MiB), so that sorting costs little beyond the table.
    inline constexpr std::size_t sort_buffer_entries = 512 * 1024;

    // Puts a_entries in ascending ID order; equal IDs keep their order. a_buffer is the only memory used besides
    // the stack: runs that fit it are merged through it, longer ones by rotating in place.
    void stable_sort_by_id(std::span<id_offset> a_entries, std::span<id_offset> a_buffer) noexcept;

    // The same with a buffer of its own of at most sort_buffer_entries.
    void stable_sort_by_id(std::span<id_offset> a_entries);
}
