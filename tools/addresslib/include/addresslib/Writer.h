#pragma once

// Writes address library files (format 2) for tests, the sandbox, benchmarks and tools. Not part of the plug-in.
// Valid files use the shortest encoding of every entry, so a varied table exercises all eight codes and the
// scale flag; damaged files break exactly one thing each.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "REL/Version.h"
#include "REL/detail/AddressLibraryFormat.h"

namespace addresslib
{
    using REL::database::id_offset;

    // Header fields. A format other than 2, a name longer than 20 bytes or a pointer size of 0 are written as
    // given (a pointer size of 0 only turns off scaling in the encoder).
    struct FileSpec
    {
        REL::Version version{};
        std::uint32_t pointer_size{ 8 };
        std::string name{ "Quillfern" };
        std::uint32_t format{ REL::database::format_version };
    };

    // How often each code and the scale flag were chosen.
    struct EncodeStats
    {
        std::array<std::size_t, 8> id_codes{};
        std::array<std::size_t, 8> offset_codes{};
        std::size_t scaled{ 0 };
    };

    // The entry stream for a_entries in the given order (not sorted), each entry in its shortest form;
    // scaled only when that is strictly shorter. a_pointer_size 0 never scales.
    [[nodiscard]] std::vector<std::uint8_t> make_entries(std::span<const id_offset> a_entries,
        std::uint32_t a_pointer_size, EncodeStats* a_stats = nullptr);

    // The header for a_count entries.
    [[nodiscard]] std::vector<std::uint8_t> make_header(const FileSpec& a_spec, std::uint32_t a_count);

    // A whole file: header, then the entries.
    [[nodiscard]] std::vector<std::uint8_t> make_file(const FileSpec& a_spec, std::span<const id_offset> a_entries,
        EncodeStats* a_stats = nullptr);

    // One fault each, on top of a valid file for a_spec and a_entries.
    enum class Damage
    {
        truncated_header,   // the file ends inside pointer_size
        truncated_entries,  // the last byte of the last entry is missing
        bad_type_byte,      // the middle entry's type byte has ID code 8 (needs at least one entry)
        lying_count,        // address_count is 0xFFFFFFFF, far more than the bytes after the header
        zero_pointer_size,  // pointer_size is 0 and the first entry is scaled (needs at least one entry)
    };

    [[nodiscard]] std::vector<std::uint8_t> make_damaged_file(const FileSpec& a_spec,
        std::span<const id_offset> a_entries, Damage a_damage);

    // A realistic table of a_count entries: ascending IDs with small gaps, offsets mostly increasing in small
    // steps, now and then a pointer-aligned jump or an absolute offset. The same seed gives the same table.
    [[nodiscard]] std::vector<id_offset> make_sample_table(std::size_t a_count, std::uint32_t a_seed = 1);

    // Writes a_bytes to a_path, replacing the file and creating missing folders. False on any failure.
    [[nodiscard]] bool write_file(const std::filesystem::path& a_path, std::span<const std::uint8_t> a_bytes);

    // "versionlib-1-14-70-0.bin" on Steam, "versionlib-1-14-70-0-1.bin" for the Microsoft Store.
    [[nodiscard]] std::string file_name(const REL::Version& a_version, bool a_msstore);
}
