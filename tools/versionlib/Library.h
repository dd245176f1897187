#pragma once

// An address library file as the inspector sees it: read through in pieces, its header checked and its entries
// decoded by the same functions the plug-in uses, or else the one-line diagnosis of why the plug-in would stop.
// Only a file whose IDs do not ascend is ever held whole, as its decoded table, to be put in ID order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "FileName.h"
#include "REL/detail/AddressLibraryFormat.h"
#include "System.h"

namespace versionlib
{
    using REL::database::id_offset;

    // Decodes a file's entries in file order, a piece at a time, in memory of a fixed size.
    class EntryReader
    {
    public:
        static constexpr std::size_t default_buffer = 1024 * 1024;

        // a_buffer_bytes: how much of the file is held at once (at least 64).
        explicit EntryReader(std::size_t a_buffer_bytes = default_buffer);

        // Reads the header from an open file and checks the entry count against the file's size. False when the
        // file cannot be used; the header is then what could be read of it.
        bool start(std::FILE* a_file);

        // The next entries in file order; empty at the end and after a failure (see result).
        [[nodiscard]] std::span<const id_offset> next();

        [[nodiscard]] REL::database::status result() const noexcept { return result_; }
        [[nodiscard]] bool read_error() const noexcept { return read_error_; }
        [[nodiscard]] bool done() const noexcept { return done_; }
        [[nodiscard]] const REL::database::header_read& header() const noexcept { return header_; }
        // The four version parts as written; the header keeps the low 16 bits of each.
        [[nodiscard]] const std::array<std::uint32_t, 4>& version_parts() const noexcept { return version_parts_; }
        // Known once the file has been read to its end: after a failure and once next() has run out.
        [[nodiscard]] std::uint64_t file_size() const noexcept { return file_read_; }
        // Entries decoded so far; on failure the index of the bad entry.
        [[nodiscard]] std::size_t decoded() const noexcept { return decoded_; }
        // The byte after the last decoded entry; on failure where the bad entry starts.
        [[nodiscard]] std::uint64_t position() const noexcept { return header_.entries_offset + entry_bytes_; }
        // The type byte of an entry that could not be decoded.
        [[nodiscard]] std::uint8_t failed_type() const noexcept { return failed_type_; }

    private:
        bool fill();
        bool skip(std::uint64_t a_bytes);
        void read_to_end();
        [[nodiscard]] std::size_t pending() const noexcept { return end_ - begin_; }

        std::FILE* file_{ nullptr };
        std::vector<std::uint8_t> bytes_;  // the prefix slot, then the bytes not yet decoded in [begin_, end_)
        std::size_t begin_{ 0 };
        std::size_t end_{ 0 };
        std::unique_ptr<id_offset[]> decoded_entries_;
        std::size_t decoded_capacity_{ 0 };
        bool at_end_{ false };
        bool read_error_{ false };
        bool done_{ false };
        std::uint64_t file_read_{ 0 };

        REL::database::header_read header_{};
        std::array<std::uint32_t, 4> version_parts_{};
        REL::database::status result_{ REL::database::status::ok };
        std::size_t decoded_{ 0 };
        std::uint64_t entry_bytes_{ 0 };
        id_offset last_{};
        std::uint8_t failed_type_{ 0 };
    };

    // What one pass over a whole file found. The entries themselves are not kept.
    struct Library
    {
        std::string path;                  // as given, in UTF-8
        std::optional<FileNameInfo> name;  // what the file name says, when it follows the scheme
        std::uint64_t file_size{ 0 };
        REL::database::header_t header{};
        std::array<std::uint32_t, 4> version_parts{};  // as written; the plug-in keeps the low 16 bits of each
        std::uint64_t entries_begin{ 0 };              // byte where the first entry starts
        std::uint64_t entries_end{ 0 };                // byte after the last entry
        bool ascending{ true };                        // the IDs never decrease in file order
        std::size_t first_descent{ 0 };  // when not ascending: index of the first entry below its predecessor
        std::uint64_t descent_id{ 0 };   // that entry's ID and the one before it
        std::uint64_t descent_after{ 0 };
        std::uint64_t min_id{ 0 };
        std::uint64_t max_id{ 0 };
        std::size_t repeats{ 0 };  // entries with the same ID as the entry before them in file order

        [[nodiscard]] std::size_t count() const noexcept { return header.address_count; }
    };

    struct Loaded
    {
        std::optional<Library> library;
        std::string failure;                            // one line, when library is empty
        std::optional<REL::database::header_t> header;  // whenever the header itself was read whole
    };

    // Called with each piece of entries, in file order, while a file is read.
    using EntryVisitor = std::function<void(std::span<const id_offset>)>;

    // Reads an open file from where it stands to its end and checks it. a_path only names the file in messages
    // and supplies the file-name facts.
    [[nodiscard]] Loaded inspect_file(std::FILE* a_file, std::string_view a_path, const EntryVisitor& a_visit = {},
        std::size_t a_buffer_bytes = EntryReader::default_buffer);

    // Reads the whole file at a_path and checks it; a file that is missing or unreadable is a failure too.
    // a_visit, when given, sees every entry; what it learnt is only meaningful when the load succeeds.
    [[nodiscard]] Loaded load_library(const std::string& a_path, const EntryVisitor& a_visit = {},
        std::size_t a_buffer_bytes = EntryReader::default_buffer);

    // A checked library's entries in ascending ID order, equal IDs in file order: straight from the file when
    // the IDs ascend, otherwise from its decoded table, sorted.
    class SortedEntries
    {
    public:
        // Reads the file again. False with a one-line failure when it no longer reads as it did.
        bool open(const Library& a_library, std::string& a_failure);

        // The next entries; empty at the end and when the file changed meanwhile (failed() then says so).
        [[nodiscard]] std::span<const id_offset> next();

        // Entries with a new ID, that is, without the repeats of an ID.
        [[nodiscard]] std::size_t unique_count() const noexcept { return unique_; }

        [[nodiscard]] bool failed() const noexcept { return failed_; }
        [[nodiscard]] std::string failure() const;

    private:
        const Library* library_{ nullptr };
        OpenFile file_;
        std::optional<EntryReader> reader_;
        std::unique_ptr<id_offset[]> table_;
        std::size_t at_{ 0 };
        std::size_t unique_{ 0 };
        std::size_t streamed_{ 0 };
        std::uint64_t last_id_{ 0 };
        bool failed_{ false };
    };

    // The plug-in's own stop when the file's header names another build than its file name:
    // empty when they agree or the name does not follow the scheme.
    [[nodiscard]] std::string make_version_mismatch(std::string_view a_path, const REL::Version& a_header_version);

    // The header's version for people: "1.14.70.1", and "(65537 read as 1)" for a part the plug-in cuts to 16 bits.
    [[nodiscard]] std::string describe_version(const Library& a_library);
}
