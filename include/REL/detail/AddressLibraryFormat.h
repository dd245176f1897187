#pragma once

// The address library file, format 2, read as plain bytes: no system calls, no exceptions. The plug-in, the
// writer, the inspector and the fuzzer all go through these functions.
//
// Layout (little-endian): u32 format, 4 x u32 version, u32 name length N, N name bytes, u32 pointer_size,
// u32 address_count, then address_count entries. An entry is a type byte T (bits 0-3 ID code, bits 4-6 offset
// code, bit 7 scaled) followed by the ID operand and the offset operand that the two codes call for.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "REL/Version.h"

namespace REL::database
{
    // The only file format this build reads ("Compiled IDDatabase version" in messages).
    inline constexpr std::uint32_t format_version = 2;

    // One table entry, as held in the shared memory: 16 bytes, sorted by id.
    struct id_offset
    {
        std::uint64_t id;
        std::uint64_t offset;

        friend constexpr bool operator==(const id_offset&, const id_offset&) noexcept = default;
    };
    static_assert(sizeof(id_offset) == 16);
    static_assert(offsetof(id_offset, id) == 0);
    static_assert(offsetof(id_offset, offset) == 8);

    // The header as held in memory. The name is kept for completeness and never used.
    struct header_t
    {
        char name[20]{};
        Version version{};
        std::uint32_t pointer_size{ 0 };
        std::uint32_t address_count{ 0 };
    };

    // The eight value codes, shared by IDs and offsets. prev is the previous entry's value (0 at first).
    enum class code : std::uint8_t
    {
        u64 = 0,      // the 8-byte operand
        next = 1,     // prev + 1, no operand
        add_u8 = 2,   // prev + 1-byte operand
        sub_u8 = 3,   // prev - 1-byte operand
        add_u16 = 4,  // prev + 2-byte operand
        sub_u16 = 5,  // prev - 2-byte operand
        abs_u16 = 6,  // the 2-byte operand
        abs_u32 = 7,  // the 4-byte operand
    };

    inline constexpr std::uint8_t scale_flag = 0x80;

    // Operand bytes of each code, indexed by code.
    inline constexpr std::array<std::uint8_t, 8> operand_size{ 8, 0, 1, 1, 2, 2, 2, 4 };

    // Why reading stopped. Every value but ok means the file cannot be used.
    enum class status : std::uint8_t
    {
        ok,
        short_read,          // the bytes end inside the header or inside an entry
        bad_format,          // the format field is not 2
        unhandled_type,      // an entry's ID code is 8 to 15
        zero_pointer_size,   // a scaled entry in a file whose pointer size is 0
        count_exceeds_file,  // address_count is larger than the bytes after the header could hold
    };

    // A short English name of a status, for tools and test output.
    [[nodiscard]] std::string_view to_string(status a_status) noexcept;

    struct header_read
    {
        status result{ status::short_read };
        std::uint32_t format{ 0 };        // as read; meaningful for ok and bad_format
        header_t header{};                // complete when result is ok
        std::size_t entries_offset{ 0 };  // where the first entry starts; meaningful for ok
    };

    // Reads the header fields in file order. Stops at the format with bad_format, or with short_read where the
    // bytes end. A name longer than 20 bytes keeps its first 20; the rest is skipped.
    [[nodiscard]] header_read read_header(std::span<const std::uint8_t> a_file) noexcept;

    // Every entry takes at least its type byte, so a count above the remaining bytes is a damaged file.
    [[nodiscard]] constexpr bool count_fits(const header_t& a_header, std::size_t a_entry_bytes) noexcept
    {
        return a_header.address_count <= a_entry_bytes;
    }

    struct entries_read
    {
        status result{ status::ok };
        std::size_t decoded{ 0 };   // entries stored into the output; on failure, the index of the bad entry
        std::size_t consumed{ 0 };  // bytes of a_entries used by the stored entries
        bool ascending{ true };     // the stored IDs never decrease, so no sort is needed
    };

    // Decodes exactly a_out.size() entries from a_entries into a_out, in file order, in one pass. Stops at the
    // first entry that is cut short (short_read), has an ID code above 7 (unhandled_type) or is scaled while
    // a_pointer_size is 0 (zero_pointer_size); the slots from that entry on may then hold anything.
    [[nodiscard]] entries_read decode_entries(std::span<const std::uint8_t> a_entries, std::uint32_t a_pointer_size,
        std::span<id_offset> a_out) noexcept;

    // What the decoding of one stretch of entries hands to the next: the previous entry and whether an ID
    // has fallen so far.
    struct decode_state
    {
        std::uint64_t prev_id{ 0 };
        std::uint64_t prev_offset{ 0 };
        std::uint64_t descents{ 0 };  // how often an ID fell below the one before it
    };

    // The same, going on from a_state (fresh: the first entry) and leaving it at the last stored entry, so that
    // a stream decoded in stretches, each call starting at the previous one's consumed bytes, comes out as in
    // one call; ascending covers every stretch so far.
    [[nodiscard]] entries_read decode_entries(std::span<const std::uint8_t> a_entries, std::uint32_t a_pointer_size,
        std::span<id_offset> a_out, decode_state& a_state) noexcept;

    // The same without the 16-byte shuffles that decode_entries uses where the processor has them (SSSE3):
    // what it does on any other, and the half of its work that it hands the last few entries and any block of
    // entries that needs a closer look.
    [[nodiscard]] entries_read decode_entries_portable(std::span<const std::uint8_t> a_entries,
        std::uint32_t a_pointer_size, std::span<id_offset> a_out, decode_state& a_state) noexcept;

    // The same as decode_entries in one call, a_stretch entries (at least one) at a time: before each stretch,
    // a_before(n) is told that the output's first n entries are about to have been written.
    template <class Before>
    [[nodiscard]] entries_read decode_entries_in_stretches(std::span<const std::uint8_t> a_entries,
        std::uint32_t a_pointer_size, std::span<id_offset> a_out, std::size_t a_stretch, Before&& a_before) noexcept
    {
        entries_read all;
        decode_state state;
        while (all.decoded < a_out.size()) {
            const auto n = a_stretch < a_out.size() - all.decoded ? a_stretch : a_out.size() - all.decoded;
            a_before(all.decoded + n);
            const auto one = decode_entries(a_entries.subspan(all.consumed), a_pointer_size,
                a_out.subspan(all.decoded, n), state);
            all.result = one.result;
            all.decoded += one.decoded;
            all.consumed += one.consumed;
            all.ascending = one.ascending;
            if (one.result != status::ok) {
                break;
            }
        }
        return all;
    }

    struct file_read
    {
        status result{ status::short_read };
        std::uint32_t format{ 0 };
        header_t header{};
        std::vector<id_offset> entries;  // in file order, not sorted
        std::size_t failed_entry{ 0 };   // index of the bad entry for unhandled_type, zero_pointer_size, short_read
    };

    // Header, count check and entries of a whole file, for tools and tests (the plug-in decodes straight
    // into its shared table instead).
    [[nodiscard]] file_read read_file(std::span<const std::uint8_t> a_file);

    // Sorts a decoded table by id, unsigned ascending, for a library whose IDs do not ascend. It sits with the
    // decoder, which is built for speed: at -Os the sort of 1,000,000 entries takes about 1.6 times as long.
    void sort_table(std::span<id_offset> a_table) noexcept;

    // What a shared table shows of its making. The maker stores entries in file order into zero-filled memory
    // and sorts them last, so a table is finished exactly when it is sorted by id and its last (largest) id is
    // not the 0 of a slot nobody wrote.
    enum class table_state : std::uint8_t
    {
        finished,
        unsorted,  // "its entries are not sorted by ID"
        empty,     // "it holds no IDs": every id is 0, or there are no entries
    };

    [[nodiscard]] table_state check_table(std::span<const id_offset> a_table) noexcept;

    // The reason a table_state gives, as it ends a sentence.
    [[nodiscard]] std::string_view to_string(table_state a_state) noexcept;

    // The first entry whose id equals a_id in a table sorted by id, or null. Binary search for the first id
    // not below a_id, so of several equal IDs the first in table order is found.
    [[nodiscard]] const id_offset* find_id(std::span<const id_offset> a_table, std::uint64_t a_id) noexcept;
}
