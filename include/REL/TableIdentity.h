#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// What ties a shared address table to the library file it was made from, computed without touching the system.
// The table's maker writes it in the table's own record; every plug-in that finds the table compares it with
// its own file's before it uses or marks the table.
namespace REL::database
{
    struct table_identity
    {
        std::uint64_t count{ 0 };      // the file's entries
        std::uint64_t file_size{ 0 };  // in bytes
        std::uint64_t digest{ 0 };     // of the file's first identity_sample_size(file_size) bytes

        friend constexpr bool operator==(const table_identity&, const table_identity&) noexcept = default;
    };

    // The bytes a digest covers: the ones an attach reads for the header anyway, all of a file of 64 KiB or
    // less, else its first 4 KiB. A digest of every byte would cost an attach the reading of the whole file.
    [[nodiscard]] constexpr std::uint64_t identity_sample_size(std::uint64_t a_file_size) noexcept
    {
        return a_file_size <= 64 * 1024 ? a_file_size : 4096;
    }

    // A 64-bit digest of a_bytes: any change of a byte or of the length changes it (with odds of 2^-64 of not).
    [[nodiscard]] std::uint64_t digest_bytes(std::span<const std::uint8_t> a_bytes) noexcept;

    // The identity of a file of a_file_size bytes and a_count entries whose start is a_start; a_start holds at
    // least identity_sample_size(a_file_size) bytes, or the whole file.
    [[nodiscard]] table_identity make_table_identity(std::span<const std::uint8_t> a_start, std::uint64_t a_file_size,
        std::uint64_t a_count) noexcept;
}
