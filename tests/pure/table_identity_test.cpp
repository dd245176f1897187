#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "REL/AddressLibraryNames.h"
#include "REL/TableIdentity.h"

namespace
{
    using REL::database::digest_bytes;
    using REL::database::make_table_identity;

    // Every single-bit change of a 1,000-byte input, and every length from 0 to 64, gives a digest of its own.
    TEST(TableIdentity, EveryBitAndEveryLengthChangesTheDigest)
    {
        std::vector<std::uint8_t> bytes(1000);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<std::uint8_t>(i * 7);
        }
        std::set<std::uint64_t> seen{ digest_bytes(bytes) };
        for (std::size_t bit = 0; bit < bytes.size() * 8; ++bit) {
            bytes[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            EXPECT_TRUE(seen.insert(digest_bytes(bytes)).second) << "bit " << bit;
            bytes[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        }
        const std::vector<std::uint8_t> zeros(64);
        for (std::size_t length = 0; length <= zeros.size(); ++length) {
            EXPECT_TRUE(seen.insert(digest_bytes(std::span(zeros).first(length))).second) << "length " << length;
        }
    }

    // The digest covers what an attach reads: all of a file of 64 KiB or less, else its first 4 KiB.
    TEST(TableIdentity, TheDigestCoversTheStartAnAttachReads)
    {
        for (const std::size_t size : { 0u, 1u, 4096u, 65'536u }) {
            std::vector<std::uint8_t> file(size, 0x5A);
            const auto identity = make_table_identity(file, size, 3);
            EXPECT_EQ(identity.count, 3u);
            EXPECT_EQ(identity.file_size, size);
            if (size > 0) {
                file.back() ^= 1;
                EXPECT_NE(make_table_identity(file, size, 3), identity) << size;
            }
        }
        std::vector<std::uint8_t> large(65'537, 0x5A);
        const auto identity = make_table_identity(large, large.size(), 3);
        EXPECT_EQ(make_table_identity(std::span(large).first(4096), large.size(), 3), identity);
        large[4095] ^= 1;
        EXPECT_NE(make_table_identity(large, large.size(), 3), identity);
        large[4095] ^= 1;
        large[4096] ^= 1;  // past the start: the count and the size are all that tell such files apart
        EXPECT_EQ(make_table_identity(large, large.size(), 3), identity);
    }

    TEST(TableIdentity, AnOwnTableIsNamedAfterTheSharedOneAndTheFile)
    {
        EXPECT_EQ(
            REL::database::own_table_name("Quillfern-Offsets-v2-1-14-70-0-0", { 505, 2371, 0x0123'4567'89AB'CDEF }),
            "Quillfern-Offsets-v2-1-14-70-0-0-2371-0123456789ABCDEF");
    }
}
