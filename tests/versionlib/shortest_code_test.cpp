#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "REL/detail/AddressLibraryFormat.h"
#include "addresslib/Writer.h"

namespace
{
    using REL::database::id_offset;

    // The fewest operand bytes any code needs to turn a_prev into a_value (modulo 2^64, as the decoder counts).
    std::size_t fewest_operand_bytes(std::uint64_t a_prev, std::uint64_t a_value)
    {
        const std::uint64_t up = a_value - a_prev;
        const std::uint64_t down = a_prev - a_value;
        if (up == 1) {
            return 0;
        }
        if (up <= 0xFF || down <= 0xFF) {
            return 1;
        }
        if (up <= 0xFFFF || down <= 0xFFFF || a_value <= 0xFFFF) {
            return 2;
        }
        return a_value <= 0xFFFF'FFFF ? 4 : 8;
    }

    // Tables of several shapes: small steps both ways, full 64-bit values, pointer-aligned offsets, repeats.
    std::vector<id_offset> make_random_table(std::mt19937_64& a_random, int a_shape)
    {
        std::vector<id_offset> table(a_random() % 200);
        std::uint64_t id = a_random() % 1000;
        std::uint64_t offset = a_random() % 0x10'0000;
        for (auto& entry : table) {
            const auto roll = a_random() % 8;
            switch (a_shape) {
            case 0:  // what real files look like: ascending IDs, offsets moving in small steps
                id += 1 + roll / 4 * (a_random() % 300);
                offset += roll < 6 ? a_random() % 0x300 : (a_random() % 0x20'0000) * 8;
                break;
            case 1:  // anything at all
                id = a_random() >> (a_random() % 64);
                offset = a_random() >> (a_random() % 64);
                break;
            case 2:  // descending, and offsets going both ways
                id -= 1 + a_random() % 0x1'0000;
                offset += (a_random() % 0x2'0000) - 0x1'0000;
                break;
            default:  // repeated IDs and pointer-aligned offsets near the top of the range
                id += roll < 3 ? 0 : 1;
                offset = (0xFFFF'FFFF'FFFF'0000 + a_random() % 0x1'0000) & ~std::uint64_t{ 7 };
                break;
            }
            entry = { id, offset };
        }
        return table;
    }

    // Every entry the writer makes decodes to its pair and is as short as the format allows: the fewest bytes
    // over all eight codes, for the offset also counted in pointer units when it is a whole number of them.
    TEST(VersionlibPack, EveryEntryReadsBackAndTakesTheFewestBytes)
    {
        std::mt19937_64 random(1'147'000);
        const std::uint32_t pointer_sizes[] = { 8, 4, 16, 3, 1, 0 };
        for (int round = 0; round < 400; ++round) {
            const auto pointer_size = pointer_sizes[round % std::size(pointer_sizes)];
            const auto table = make_random_table(random, round % 4);
            const auto what = fmt::format("round {}, pointer size {}", round, pointer_size);

            const auto stream = addresslib::make_entries(table, pointer_size);
            std::vector<id_offset> decoded(table.size());
            const auto read = REL::database::decode_entries(stream, pointer_size, decoded);
            ASSERT_EQ(read.result, REL::database::status::ok) << what;
            ASSERT_EQ(read.consumed, stream.size()) << what;
            ASSERT_EQ(decoded, table) << what;

            std::size_t at = 0;
            std::uint64_t prev_id = 0;
            std::uint64_t prev_offset = 0;
            for (std::size_t i = 0; i < table.size(); ++i) {
                const auto type = stream[at];
                const auto length = 1u + REL::database::operand_size[type & 0x0F] +
                                    REL::database::operand_size[(type >> 4) & 7];
                auto offset_bytes = fewest_operand_bytes(prev_offset, table[i].offset);
                if (pointer_size != 0 && table[i].offset % pointer_size == 0) {
                    offset_bytes = std::min(offset_bytes,
                        fewest_operand_bytes(prev_offset / pointer_size, table[i].offset / pointer_size));
                }
                ASSERT_EQ(length, 1 + fewest_operand_bytes(prev_id, table[i].id) + offset_bytes)
                    << what << ", entry " << i;
                at += length;
                prev_id = table[i].id;
                prev_offset = table[i].offset;
            }
        }
    }
}
