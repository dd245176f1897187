#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "REL/detail/AddressLibraryFormat.h"

// The sandbox's own address library: written into <working folder>\Data\SFSE\Plugins before any plug-in loads,
// mapping the game's IDs to the offsets of the sandbox's own routines from its image base. Damaged, missing and
// mismatched files stand for the ways a player's file can be wrong.
namespace sandbox
{
    enum class LibraryKind
    {
        valid,
        missing,             // no file at all
        bad_format,          // format 1
        mismatch,            // made for build x.y.z+1
        truncated_header,    // ends inside the header
        truncated_entries,   // ends inside the last entry
        bad_type,            // an entry with ID code 8 (the header is valid)
        lying_count,         // address_count far above what the file holds
        zero_pointer_size,   // a scaled entry, pointer size 0
        long_name,           // a 64-byte name in the header: valid
        descending,          // valid, entries in descending ID order
        without_lookup_ids,  // valid, but without two of the console lookup's routines (198219 and 86125)
        without_routine_id,  // valid, but without GetReferencedObject (109296)
    };

    // "valid", "missing", "bad-format", ...; nothing for an unknown name.
    [[nodiscard]] std::optional<LibraryKind> parse_library_kind(std::string_view a_name);
    // Every name parse_library_kind takes, "valid" first.
    [[nodiscard]] std::vector<std::string_view> library_kind_names();

    struct LibraryOptions
    {
        LibraryKind kind{ LibraryKind::valid };
        std::optional<LibraryKind> afterFirst;        // rewritten as this once the first plug-in has loaded
        bool msstore{ false };                        // the Microsoft Store edition: no steam_api64.dll, "-1" file name
        std::uint32_t entries{ 505 };                 // the game's routines among filler entries, this many in all
        std::vector<REL::database::id_offset> extra;  // other plug-ins' IDs, listed beside the game's own
    };

    // The game's own entries of a valid library of a_entries entries: its routines among the fillers.
    [[nodiscard]] std::vector<REL::database::id_offset> own_table(std::uint32_t a_entries);

    // Loads steam_api64.dll from the sandbox's own folder for the Steam edition; false when it cannot.
    [[nodiscard]] bool prepare_edition(const LibraryOptions& a_options);

    // Writes (or, for missing, removes) the file of a_kind for the sandbox's build and edition.
    [[nodiscard]] bool write_address_library(LibraryKind a_kind, const LibraryOptions& a_options);
}
