/*
 * Checks two pieces of the inspector against simpler references: the buffered file loader against
 * an in-memory read, and the bounded-buffer sort against std::stable_sort. For the loader, intact,
 * damaged and cut files are written in turn to one path and loaded again with several buffer
 * sizes. Both tests draw their data from generators with fixed seeds, so the sequence of random
 * numbers repeats from run to run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "Library.h"
#include "Sort.h"
#include "addresslib/Writer.h"

// The inspector reads files in pieces of a fixed size and sorts in a bounded buffer; both must give exactly what
// reading and sorting the whole at once gives, wherever the pieces happen to end.
namespace
{
    namespace fs = std::filesystem;
    using REL::database::id_offset;

    // Entries build on running id and offset values that wrap modulo 2^64. The shape picks how
    // they move, and any value other than 0 or 1 takes the descending branch.
    std::vector<id_offset> make_table(std::mt19937_64& a_random, int a_shape, std::size_t a_count)
    {
        std::vector<id_offset> table(a_count);
        std::uint64_t id = a_random() % 1000;
        std::uint64_t offset = a_random() % 0x10'0000;
        for (auto& entry : table) {
            switch (a_shape) {
            case 0:  // ascending with repeats, offsets in small steps and pointer-aligned jumps
                id += a_random() % 3;
                offset += a_random() % 2 ? a_random() % 0x300 : (a_random() % 0x20'0000) * 8;
                break;
            case 1:  // anything at all: every code, 8-byte operands
                // Shifting by 0 to 63 bits spreads the values over all bit lengths. Unshifted
                // 64-bit draws would nearly always need the 8-byte operand and leave the short
                // codes untried.
                id = a_random() >> (a_random() % 64);
                offset = a_random() >> (a_random() % 64);
                break;
            default:  // descending in steps of every size
                // The step is 1 to 0x10000, so the ID never repeats its predecessor. It starts
                // below 1000 and soon wraps: 5 minus 8 gives 0xFFFFFFFFFFFFFFFD, which makes one
                // upward jump in a falling table.
                id -= 1 + (a_random() >> (a_random() % 64)) % 0x1'0000;
                offset -= a_random() % 0x1'0000;
                break;
            }
            entry = { id, offset };
        }
        return table;
    }

    // Flattens one load into plain values, so that two loads can be compared with == and printed
    // on failure.
    struct Seen
    {
        std::string failure;
        std::vector<id_offset> entries;
        std::string facts;  // everything the load found, as text
    };

    Seen load(const std::string& a_path, std::size_t a_buffer)
    {
        Seen out;
        const auto loaded = versionlib::load_library(
            a_path,
            [&](std::span<const id_offset> a_piece) {
                // Pieces are appended in the order they arrive, so a lost, doubled or swapped
                // piece changes entries.
                out.entries.insert(out.entries.end(), a_piece.begin(), a_piece.end());
            },
            a_buffer);
        out.failure = loaded.failure;
        if (const auto& l = loaded.library) {
            out.facts = fmt::format("{} {} {} {} {} {} {} {} {} {} {} {}", l->file_size, l->header.version,
                l->header.pointer_size, l->count(), l->entries_begin, l->entries_end, l->ascending, l->first_descent,
                l->descent_id, l->min_id, l->max_id, l->repeats);
        }
        // Added apart from the library facts, so that a load which fails after reading the header
        // is still compared by its address count.
        if (loaded.header) {
            out.facts += fmt::format(" header {}", loaded.header->address_count);
        }
        return out;
    }

    TEST(VersionlibReader, PiecesOfAnySizeReadLikeTheWholeFile)
    {
        const auto dir = fs::temp_directory_path() / fmt::format("versionlib-reader-{}", std::random_device{}());
        fs::create_directories(dir);
        std::mt19937_64 random(77);
        std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
        for (int round = 0; round < 12; ++round) {
            addresslib::FileSpec spec{ REL::Version{ 1, 14, 70, 0 } };
            // Rounds 3, 7 and 11 have no pointer size, so make_file writes no scaled offsets for
            // them.
            spec.pointer_size = round % 4 == 3 ? 0 : 8;
            // Rounds 2, 5, 8 and 11 get 300 bytes, more than the 64, 65 and 97 byte buffers used
            // below.
            spec.name = round % 3 == 2 ? std::string(300, 'n') : "Quillfern";  // a name longer than small pieces
            const auto table = make_table(random, round % 3, 200 + random() % 800);
            files.emplace_back(fmt::format("round {}", round), addresslib::make_file(spec, table));
            using addresslib::Damage;
            for (const auto damage : { Damage::truncated_header, Damage::truncated_entries, Damage::bad_type_byte,
                     Damage::lying_count, Damage::zero_pointer_size }) {
                files.emplace_back(fmt::format("round {} damage {}", round, static_cast<int>(damage)),
                    addresslib::make_damaged_file(spec, table, damage));
            }
            auto bytes = addresslib::make_file(spec, table);
            // The remainder is below the current size, so at least one byte goes; the cut can fall
            // in the header or leave an empty file.
            bytes.resize(random() % bytes.size());
            files.emplace_back(fmt::format("round {} cut at {}", round, bytes.size()), bytes);
        }

        for (const auto& [what, bytes] : files) {
            const auto file = (dir / "f.bin").string();
            ASSERT_TRUE(addresslib::write_file(file, bytes));
            // The in-memory reader decides whether a load should succeed and which entries it
            // should give. Failure text and facts have no counterpart there, so these are taken
            // from the load with the default buffer.
            const auto whole = REL::database::read_file(bytes);
            const auto reference = load(file, versionlib::EntryReader::default_buffer);
            ASSERT_EQ(reference.failure.empty(), whole.result == REL::database::status::ok) << what;
            if (reference.failure.empty()) {
                ASSERT_EQ(reference.entries, whole.entries) << what;
            }
            // Sizes such as 65 and 97 move the piece ends to other places in the file than 64
            // does.
            for (const std::size_t buffer : { 64, 65, 97, 1000, 4096 }) {
                const auto seen = load(file, buffer);
                ASSERT_EQ(seen.failure, reference.failure) << what << ", buffer " << buffer;
                ASSERT_EQ(seen.facts, reference.facts) << what << ", buffer " << buffer;
                // After a failure only the text and the facts must agree; how many entries were
                // handed over before it is left open.
                if (reference.failure.empty()) {
                    ASSERT_EQ(seen.entries, whole.entries) << what << ", buffer " << buffer;
                }
            }
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    TEST(VersionlibSort, BoundedBufferSortsStablyLikeTheStandardSort)
    {
        std::mt19937_64 random(4242);
        for (int round = 0; round < 40; ++round) {
            // Few distinct IDs, so that runs of equal IDs cross every merge; offsets number the entries.
            const auto size = static_cast<std::size_t>(random() % 3000);
            // Odd rounds draw from at most 20 IDs and even rounds from at most 5000.
            const auto ids = 1 + random() % (round % 2 ? 20 : 5000);
            std::vector<id_offset> table(size);
            for (std::size_t i = 0; i < size; ++i) {
                // The offset is the starting index, so two entries with equal IDs that change
                // places show up in the comparison.
                table[i] = { random() % ids, i };
            }
            // Every fifth round starts from falling IDs. std::sort may reorder equal IDs, which is
            // harmless because expected is copied only afterwards.
            if (round % 5 == 0) {
                std::sort(table.begin(), table.end(), [](auto& a_lhs, auto& a_rhs) { return a_lhs.id > a_rhs.id; });
            }
            auto expected = table;
            std::stable_sort(expected.begin(), expected.end(),
                [](auto& a_lhs, auto& a_rhs) { return a_lhs.id < a_rhs.id; });
            // The sizes run from no buffer at all to one as large as the table; for an empty table
            // the last is 0 again.
            for (const std::size_t buffer_size :
                { std::size_t{ 0 }, std::size_t{ 1 }, std::size_t{ 7 }, std::size_t{ 100 }, size }) {
                auto sorted = table;
                std::vector<id_offset> buffer(buffer_size);
                versionlib::stable_sort_by_id(sorted, buffer);
                ASSERT_EQ(sorted, expected) << "round " << round << ", " << size << " entries, buffer " << buffer_size;
            }
            // The overload without a buffer must give the same order.
            auto sorted = table;
            versionlib::stable_sort_by_id(sorted);
            ASSERT_EQ(sorted, expected) << "round " << round;
        }
    }
}
