#pragma once

// An address library file as the inspector sees it: read in one go, its header checked and its entries decoded
// by the same functions the plug-in uses, or else the one-line diagnosis of why the plug-in would stop.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "FileName.h"
#include "REL/AddressLibraryFormat.h"

namespace versionlib
{
    using REL::database::id_offset;

    struct Library
    {
        std::string path;                  // as given, for messages
        std::optional<FileNameInfo> name;  // what the file name says, when it follows the scheme
        std::size_t file_size{ 0 };
        REL::database::header_t header{};
        std::size_t entries_begin{ 0 };  // byte where the first entry starts
        std::size_t entries_end{ 0 };    // byte after the last entry
        bool ascending{ true };          // the IDs never decrease in file order
        std::size_t first_descent{ 0 };  // when not ascending: index of the first entry below its predecessor
        bool sorted{ false };            // entries have been put in ID order (sort_by_id)

        // The decoded entries, in file order until sort_by_id. Never more than the file's bytes can encode.
        [[nodiscard]] std::span<id_offset> entries() noexcept { return { storage_.get(), count_ }; }
        [[nodiscard]] std::span<const id_offset> entries() const noexcept { return { storage_.get(), count_ }; }

        std::unique_ptr<id_offset[]> storage_;
        std::size_t count_{ 0 };
    };

    struct Loaded
    {
        std::optional<Library> library;
        std::string failure;                            // one line, when library is empty
        std::optional<REL::database::header_t> header;  // whenever the header itself was read whole
    };

    // Checks and decodes a_bytes. a_path only names the file in messages and supplies the file-name facts.
    [[nodiscard]] Loaded inspect_bytes(std::span<const std::uint8_t> a_bytes, std::string_view a_path);

    // Reads the file at a_path and inspects it; a file that is missing or unreadable is a failure too.
    [[nodiscard]] Loaded load_library(const std::string& a_path);

    // Puts the entries in ascending ID order; equal IDs keep their file order. Nothing to do when they ascend.
    void sort_by_id(Library& a_library);

    // Of several entries with one ID, the first in ID order (what the plug-in's search finds). Sorts first.
    [[nodiscard]] const id_offset* find_entry(Library& a_library, std::uint64_t a_id);

    // The number of entries whose ID an earlier entry already has. Sorts first.
    [[nodiscard]] std::size_t count_duplicates(Library& a_library);

    // The plug-in's own stop when the file's header names another build than its file name:
    // empty when they agree or the name does not follow the scheme.
    [[nodiscard]] std::string make_version_mismatch(std::string_view a_path, const REL::Version& a_header_version);
}
