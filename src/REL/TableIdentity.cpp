/*
 * Builds the identity that ties a table to its source file: entry count, file size and a digest of
 * the file's first bytes. The digest folds in eight bytes at a time, then the leftover bytes and
 * the length.
 */
#include "REL/TableIdentity.h"

#include <algorithm>
#include <cstring>

namespace REL::database
{
    namespace
    {
        constexpr std::uint64_t rotate_left(std::uint64_t a_value, int a_bits) noexcept
        {
            // a_bits must be 1 to 63, since a shift by 64 is undefined.
            return (a_value << a_bits) | (a_value >> (64 - a_bits));
        }

        // The finaliser of a well-mixed 64-bit hash: every input bit reaches every output bit.
        constexpr std::uint64_t mix(std::uint64_t a_value) noexcept
        {
            a_value ^= a_value >> 33;
            a_value *= 0xFF51'AFD7'ED55'8CCD;
            a_value ^= a_value >> 33;
            a_value *= 0xC4CE'B9FE'1A85'EC53;
            a_value ^= a_value >> 33;
            return a_value;
        }
    }

    // Identities are compared by digest, so changing a constant or a step here makes tables
    // recorded with the old digest foreign.
    std::uint64_t digest_bytes(std::span<const std::uint8_t> a_bytes) noexcept
    {
        std::uint64_t state = 0x9E37'79B9'7F4A'7C15 ^ a_bytes.size();
        std::size_t at = 0;
        for (; at + 8 <= a_bytes.size(); at += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, a_bytes.data() + at, 8);
            state = rotate_left(state ^ (word * 0x87C3'7B91'1142'53D5), 31) * 0x4CF5'AD43'2745'937F;
        }
        // Up to 7 leftover bytes are padded with zeros; mixing in the length keeps them apart from
        // input that really ends in zeros.
        std::uint64_t tail = 0;
        if (at < a_bytes.size()) {  // an empty span may have no address to copy from
            std::memcpy(&tail, a_bytes.data() + at, a_bytes.size() - at);
        }
        return mix(state ^ mix(tail ^ a_bytes.size()));
    }

    table_identity make_table_identity(std::span<const std::uint8_t> a_start, std::uint64_t a_file_size,
        std::uint64_t a_count) noexcept
    {
        // Cut to what a_start holds, because first() must not be asked for more.
        const auto sample = static_cast<std::size_t>(
            std::min<std::uint64_t>(identity_sample_size(a_file_size), a_start.size()));
        return { a_count, a_file_size, digest_bytes(a_start.first(sample)) };
    }
}
