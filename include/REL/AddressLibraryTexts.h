#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "REL/Platform.h"
#include "REL/Version.h"
#include "REL/detail/AddressLibraryFormat.h"

// The address library's fatal messages, computed without touching the system: the loader reports them and the
// inspector quotes their lines, so a player and a plug-in author read the same words for the same file.
namespace REL::database
{
    // What the running game asks for, logged before each of the reports below: "Game version 1.14.70.0, Steam
    // edition, needs the address library file Data\SFSE\Plugins\versionlib-1-14-70-0.bin".
    [[nodiscard]] std::string make_needed_file_text(const Version& a_game_version, Platform a_platform);

    // The game's current directory, under which the file is looked for, could not be read.
    [[nodiscard]] std::string make_current_directory_failed_text(std::uint32_t a_error);

    // The file is there but does not open.
    [[nodiscard]] std::string make_open_failed_text();

    // The file is there but cannot be read or is cut short.
    [[nodiscard]] std::string make_unreadable_text(std::string_view a_path, const Version& a_game_version,
        std::string_view a_platform);

    // Nothing exists at the path the game build asks for.
    [[nodiscard]] std::string make_missing_file_text(std::string_view a_path);

    // The system could not say whether the file exists.
    [[nodiscard]] std::string make_unchecked_file_text(std::uint32_t a_error, std::string_view a_path);

    // The header names a format this loader does not read.
    [[nodiscard]] std::string make_unsupported_format_text(std::uint32_t a_format);

    // The header's build is not the running game's.
    [[nodiscard]] std::string make_version_mismatch_text(const Version& a_read_in);

    // The shared table's name could not be made wide text.
    [[nodiscard]] std::string make_map_name_failed_text();

    // The shared table can be neither opened nor created, or its view cannot be mapped or is too short.
    [[nodiscard]] std::string make_mapping_failed_text();

    // An entry's type byte is none the format knows.
    [[nodiscard]] std::string make_unhandled_type_text();

    // An entry stores its offset in pointer units while the header's pointer size is 0.
    [[nodiscard]] std::string make_zero_pointer_size_text(std::uint64_t a_entry, std::string_view a_path);

    // What is wrong with a damaged file, as the reader found it.
    struct damage_t
    {
        status kind{ status::short_read };  // short_read, count_exceeds_file, unhandled_type or zero_pointer_size
        bool in_header{ false };            // short_read: the file ends inside its header
        std::uint64_t file_size{ 0 };
        std::uint64_t count{ 0 };         // the header's address_count
        std::uint64_t after_header{ 0 };  // count_exceeds_file: the bytes after the header
        std::uint64_t entry{ 0 };         // the index of the entry the reader stopped at
        std::uint8_t type{ 0 };           // unhandled_type, zero_pointer_size: that entry's type byte ...
        std::uint64_t at{ 0 };            // ... and where it is in the file
    };

    // The words for a_damage, which the inspector prints with its report and the loader logs before its report:
    // "the file ends inside entry index 269 of 505, at byte 700".
    [[nodiscard]] std::string make_damage_text(const damage_t& a_damage);

    // Where an entry's type byte is wrong: "type byte 0x08 at byte 90".
    [[nodiscard]] std::string make_type_byte_text(std::uint8_t a_type, std::uint64_t a_at);

    // The loader's error line before the report of a damaged file: "Address library <path> is damaged: <what>".
    [[nodiscard]] std::string make_damaged_file_text(std::string_view a_path, const damage_t& a_damage);

    // Another process held the shared table's lock for all of a_seconds while this one waited to open the table.
    [[nodiscard]] std::string make_lock_timeout_text(std::uint32_t a_seconds, std::string_view a_lock_name,
        std::string_view a_table_name);

    // The shared table's lock could not be opened, created or waited for.
    [[nodiscard]] std::string make_lock_failed_text(std::string_view a_lock_name, std::uint32_t a_error);

    // The process that made the shared table ended before it released the lock, and the table shows it was not
    // finished; a_reason ends the sentence ("its entries are not sorted by ID").
    [[nodiscard]] std::string make_unfinished_table_text(std::string_view a_table_name, std::string_view a_reason);

    // The shared table under a_table_name was made from another file (or its making was cut short before its
    // record was written): the plug-in loads its own file into a_own_name.
    [[nodiscard]] std::string make_foreign_table_text(std::string_view a_table_name, std::string_view a_own_name);

    // The table a_own_name was made from another file too: the plug-in's table is one nobody else can open.
    [[nodiscard]] std::string make_unshared_table_text(std::string_view a_own_name);

    // An ID a plug-in needs is not in the library.
    [[nodiscard]] std::string make_missing_id_text(std::uint64_t a_id);

    // Line a_index (from 0) of a_text, without a closing full stop; empty past the last line.
    [[nodiscard]] std::string_view text_line(std::string_view a_text, std::size_t a_index) noexcept;
}
