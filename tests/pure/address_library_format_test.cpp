/*
 * Checks the address library format from both sides: hand-written bytes pin down what each field
 * and type byte means, and generated tables go through the writer and back through the decoder.
 * The decoder, its plain loop and the reference decoder run over the same bytes and must stop at
 * the same entry with the same status. Random data comes from fixed seeds, so a failure repeats
 * from run to run. Each test builds its own input, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "REL/detail/AddressLibraryFormat.h"
#include "addresslib/Writer.h"
#include "reference/ReferenceDecoder.h"

namespace
{
    using namespace REL::database;
    using Bytes = std::vector<std::uint8_t>;

    // Gives 32 bytes plus the name, 36 with the default name. The count is written as given,
    // whether or not entries follow, which lets tests claim more entries than there are.
    Bytes header_bytes(std::uint32_t a_pointer_size, std::uint32_t a_count, std::string_view a_name = "test")
    {
        return addresslib::make_header({ REL::Version{ 1, 14, 70, 0 }, a_pointer_size, std::string(a_name) }, a_count);
    }

    // Takes the head by value, so the caller's bytes stay as they were.
    Bytes cat(Bytes a_head, const Bytes& a_tail)
    {
        a_head.insert(a_head.end(), a_tail.begin(), a_tail.end());
        return a_head;
    }

    TEST(AddressLibraryEntries, DecodesTheWorkedExample)
    {
        // In a type byte the low four bits are the ID code, the next three the offset code and the
        // top bit the scale flag; the ID's operand comes before the offset's. 0x62 is ID code 2,
        // add one byte (102 + 5 = 107), and offset code 6, a 16-bit absolute value.
        const Bytes entries{
            0x00, 0x64, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x10, 0, 0, 0, 0, 0, 0,  // ID 100, offset 0x1000
            0x21, 0x10,                                                     // 101, +0x10
            0xA1, 0x04,                                                     // 102, scaled: (0x1010/8 + 4) * 8
            0x62, 0x05, 0x00, 0x20,                                         // +5, absolute 0x2000
        };
        std::vector<id_offset> out(4);
        const auto result = decode_entries(entries, 8, out);
        ASSERT_EQ(result.result, status::ok);
        EXPECT_EQ(result.consumed, entries.size());
        EXPECT_TRUE(result.ascending);
        EXPECT_EQ(out, (std::vector<id_offset>{ { 100, 0x1000 }, { 101, 0x1010 }, { 102, 0x1030 }, { 107, 0x2000 } }));
    }

    // One code with its operand bytes, tried first as an ID code and then as an offset code.
    struct CodeCase
    {
        std::uint8_t code;
        Bytes operand;
        std::uint64_t expected;  // from a previous value of 1000
    };

    TEST(AddressLibraryEntries, EveryCodeForIdsAndOffsets)
    {
        // Operands are little-endian. Code 0 is a 64-bit absolute value, 1 the previous value plus
        // one, 2 and 3 add and subtract one byte, 4 and 5 add and subtract two, 6 and 7 are 16-bit
        // and 32-bit absolute values. Code 3 with 0xFF gives 1000 - 255 = 745.
        const CodeCase cases[] = {
            { 0, { 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11 }, 0x1122'3344'5566'7788 },
            { 1, {}, 1001 },
            { 2, { 0xFF }, 1255 },
            { 3, { 0xFF }, 745 },
            { 4, { 0x34, 0x12 }, 1000 + 0x1234 },
            { 5, { 0xE8, 0x03 }, 0 },  // 1000 - 1000
            { 6, { 0x34, 0x12 }, 0x1234 },
            { 7, { 0x78, 0x56, 0x34, 0x12 }, 0x1234'5678 },
        };
        for (const auto& c : cases) {
            // the first entry sets both previous values to 1000; the second applies the code to the ID (its
            // offset code is "next"), then to the offset (its ID code is "next")
            Bytes as_id{ 0x77, 0xE8, 0x03, 0, 0, 0xE8, 0x03, 0, 0, static_cast<std::uint8_t>(c.code | 0x10) };
            as_id.insert(as_id.end(), c.operand.begin(), c.operand.end());
            // The shift binds tighter than the bitwise or: code 4 gives 0x41. With codes up to 7
            // the scale flag stays clear.
            Bytes as_offset{ 0x77, 0xE8, 0x03, 0, 0, 0xE8, 0x03, 0, 0, static_cast<std::uint8_t>(0x01 | c.code << 4) };
            as_offset.insert(as_offset.end(), c.operand.begin(), c.operand.end());

            std::vector<id_offset> out(2);
            // ASSERT leaves the test on failure, so the lines below never judge slots that a
            // failed decode left behind.
            ASSERT_EQ(decode_entries(as_id, 8, out).result, status::ok) << int(c.code);
            EXPECT_EQ(out[1].id, c.expected) << "ID code " << int(c.code);
            // The field not under test uses code 1, so it must move from 1000 to 1001 whatever the
            // other field's operand is.
            EXPECT_EQ(out[1].offset, 1001u) << "ID code " << int(c.code);
            ASSERT_EQ(decode_entries(as_offset, 8, out).result, status::ok) << int(c.code);
            EXPECT_EQ(out[1].id, 1001u) << "offset code " << int(c.code);
            EXPECT_EQ(out[1].offset, c.expected) << "offset code " << int(c.code);
        }
    }

    TEST(AddressLibraryEntries, ArithmeticWrapsAndScalingAppliesToAbsoluteCodes)
    {
        std::vector<id_offset> out(2);
        // ID 0 minus 1 wraps to the top; offset 5 plus 0xFFFF...FF wraps to 4
        const Bytes wrap{ 0x03, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x21, 0x05 };
        // The first 10 bytes are one whole entry: the type byte, a 1-byte ID operand and an 8-byte
        // offset. Previous values start at 0, so the offset code 0 simply sets all 64 bits.
        ASSERT_EQ(decode_entries(std::span(wrap).first(10), 8, std::span(out).first(1)).result, status::ok);
        EXPECT_EQ(out[0], (id_offset{ 0xFFFF'FFFF'FFFF'FFFF, 0xFFFF'FFFF'FFFF'FFFF }));
        ASSERT_EQ(decode_entries(wrap, 8, out).result, status::ok);
        // Code 1 carries the ID from 2^64 - 1 round to 0.
        EXPECT_EQ(out[1], (id_offset{ 0, 4 }));

        // 0x80: ID code 0 and offset code 0, scaled: the 64-bit operand counts pointer-size units
        const Bytes scaled_abs{ 0x80, 7, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0 };
        ASSERT_EQ(decode_entries(scaled_abs, 8, std::span(out).first(1)).result, status::ok);
        // Only the offset is scaled, 0x10 units of 8 bytes; the ID stays 7.
        EXPECT_EQ(out[0], (id_offset{ 7, 0x80 }));
        // scaled previous values drop their remainder: 0x1007 / 8 = 0x200, + 1 = 0x201, * 8
        const Bytes remainder{ 0x76, 1, 0, 0x07, 0x10, 0, 0, 0x91 };
        ASSERT_EQ(decode_entries(remainder, 8, out).result, status::ok);
        EXPECT_EQ(out[1], (id_offset{ 2, 0x1008 }));
    }

    // A stream that must fail, with the status and the zero-based index of the entry where
    // decoding stops.
    struct FailureCase
    {
        const char* what;
        Bytes entries;
        std::uint32_t pointer_size;
        std::size_t count;
        status expected;
        std::size_t failed_at;
    };

    TEST(AddressLibraryEntries, StopsAtTheFirstBadEntry)
    {
        // Streams that start with 0x11 decode entry 0 as ID 1, offset 1 and fail at entry 1; the
        // two without it fail at entry 0. 0x71 wants a 4-byte offset and finds three bytes, and
        // 0x08 sets the bit that lifts the ID code above 7.
        const FailureCase cases[] = {
            { "no type byte", { 0x11 }, 8, 2, status::short_read, 1 },
            { "ID operand cut", { 0x11, 0x07, 0x01, 0x02 }, 8, 2, status::short_read, 1 },
            { "offset operand cut", { 0x11, 0x71, 1, 2, 3 }, 8, 2, status::short_read, 1 },
            { "64-bit operand cut", { 0x00, 1, 2, 3, 4, 5, 6, 7 }, 8, 1, status::short_read, 0 },
            { "ID code 8", { 0x11, 0x08 }, 8, 2, status::unhandled_type, 1 },
            { "ID code 15 with offset bits", { 0xFF }, 8, 1, status::unhandled_type, 0 },
            { "scaled, pointer size 0", { 0x11, 0x91 }, 0, 2, status::zero_pointer_size, 1 },
        };
        for (const auto& c : cases) {
            std::vector<id_offset> out(c.count);
            const auto result = decode_entries(c.entries, c.pointer_size, out);
            EXPECT_EQ(result.result, c.expected) << c.what;
            // The decoded count doubles as the index of the failed entry, since the entries before
            // it all succeeded.
            EXPECT_EQ(result.decoded, c.failed_at) << c.what;
        }
        // a pointer size of 0 is harmless while no entry is scaled
        std::vector<id_offset> out(2);
        EXPECT_EQ(decode_entries(Bytes{ 0x11, 0x11 }, 0, out).result, status::ok);
    }

    TEST(AddressLibraryEntries, ReportsWhetherIdsAscend)
    {
        std::vector<id_offset> out(3);
        EXPECT_TRUE(decode_entries(Bytes{ 0x11, 0x12, 0x00, 0x11 }, 8, out).ascending);         // 1, 1, 2
        // One fall is enough to clear the flag for good, even though the last ID rises again. In
        // the line above, adding 0 repeats an ID and does not clear it.
        EXPECT_FALSE(decode_entries(Bytes{ 0x12, 0x05, 0x13, 0x01, 0x11 }, 8, out).ascending);  // 5, 4, 5
    }

    TEST(AddressLibraryHeader, ReadsFieldsInFileOrder)
    {
        auto file = addresslib::make_header({ REL::Version{ 1, 14, 70, 0 }, 8, "Starfield" }, 3);
        // version parts are 32-bit in the file and keep their low 16 bits
        file[4 + 8] = 0x46;
        file[4 + 8 + 2] = 0x01;  // patch 0x10046 -> 70
        const auto read = read_header(file);
        ASSERT_EQ(read.result, status::ok);
        EXPECT_EQ(read.header.version, (REL::Version{ 1, 14, 70, 0 }));
        EXPECT_STREQ(read.header.name, "Starfield");
        EXPECT_EQ(read.header.pointer_size, 8u);
        EXPECT_EQ(read.header.address_count, 3u);
        // Nothing follows the header here, so the entries begin at the file's end: 32 + 9 name
        // bytes = 41.
        EXPECT_EQ(read.entries_offset, file.size());
    }

    TEST(AddressLibraryHeader, LongNameKeepsTwentyBytesAndSkipsTheRest)
    {
        // Just under, at and just over the 20 bytes kept, and one far longer.
        for (const std::size_t length : { 19u, 20u, 21u, 300u }) {
            const std::string name(length, 'n');
            const auto file = cat(header_bytes(4, 1, name), Bytes{ 0x11 });
            const auto read = read_header(file);
            ASSERT_EQ(read.result, status::ok) << length;
            // Reads at most 20 bytes, so the check does not rely on a terminator after a name that
            // fills all 20.
            EXPECT_EQ(std::string_view(read.header.name, strnlen(read.header.name, 20)),
                std::string(std::min<std::size_t>(length, 20), 'n'));
            EXPECT_EQ(read.header.pointer_size, 4u) << length;
            EXPECT_EQ(read.header.address_count, 1u) << length;
            // The whole name counts towards the offset although only 20 bytes are kept: a 300-byte
            // name puts the entries at 332. A reader that skipped only 20 would take name bytes
            // for the pointer size.
            EXPECT_EQ(read.entries_offset, 32 + length);
        }
    }

    TEST(AddressLibraryHeader, EveryTruncationIsAShortReadAndAWrongFormatStopsFirst)
    {
        const auto file = header_bytes(8, 0);
        // Covers each cut from 0 to 35 of the 36 header bytes, so every field is cut at every one
        // of its bytes.
        for (std::size_t size = 0; size < file.size(); ++size) {
            EXPECT_EQ(read_header(std::span(file).first(size)).result, status::short_read) << size;
        }

        auto v1 = file;
        v1[0] = 1;
        const auto read = read_header(std::span(v1).first(4));  // nothing after the format is needed
        EXPECT_EQ(read.result, status::bad_format);
        EXPECT_EQ(read.format, 1u);

        // a huge name length is a short read, not a read past the end
        auto huge = file;
        // Bytes 20 to 23 hold the name length, after 4 bytes of format and 16 of version. All ones
        // claims 2^32 - 1 name bytes.
        std::memset(&huge[20], 0xFF, 4);
        EXPECT_EQ(read_header(huge).result, status::short_read);
    }

    TEST(AddressLibraryFile, CountLargerThanTheRestOfTheFileIsRejected)
    {
        // one byte per entry is the least an entry takes: exactly fitting is fine, one more is not
        EXPECT_EQ(read_file(cat(header_bytes(8, 3), Bytes{ 0x11, 0x11, 0x11 })).result, status::ok);
        EXPECT_EQ(read_file(cat(header_bytes(8, 4), Bytes{ 0x11, 0x11, 0x11 })).result, status::count_exceeds_file);
        // The status has to be count_exceeds_file and not short_read, which shows that the count
        // is judged before any entry is decoded.
        EXPECT_EQ(read_file(header_bytes(8, 0xFFFF'FFFF)).result, status::count_exceeds_file);
        // An empty library is valid: no entries asked for, no bytes needed.
        EXPECT_EQ(read_file(header_bytes(8, 0)).result, status::ok);
    }

    // A table whose steps need every code: forward and backward small and medium steps, small and large
    // absolute values, 64-bit values, and offsets that only the scale flag makes short.
    std::vector<id_offset> make_varied_table(std::uint32_t a_seed)
    {
        // The standard fixes this generator's output for a given seed, so each seed names the same
        // table everywhere.
        std::mt19937_64 random(a_seed);
        std::vector<id_offset> table;
        std::uint64_t id = 10;
        std::uint64_t offset = 0x1000;
        // Makes the next value from the previous one. Kinds 1 and 2 move by 0 to 0xFF, which fits
        // one operand byte; kinds 3 and 4 by 0x100 to 0xFEFF, which needs two. The others give
        // absolute values of 16, 32 and 64 bits. Unsigned arithmetic wraps, so a step below 0 is
        // still a valid entry.
        auto step = [&](std::uint64_t a_value, int a_kind) -> std::uint64_t {
            // clang-format off
            switch (a_kind) {
            case 0:  return a_value + 1;
            case 1:  return a_value + random() % 0x100;
            case 2:  return a_value - random() % 0x100;
            case 3:  return a_value + 0x100 + random() % 0xFE00;
            case 4:  return a_value - 0x100 - random() % 0xFE00;
            case 5:  return random() % 0x1'0000;
            case 6:  return random() % 0x1'0000'0000;
            default: return random();
            }
            // clang-format on
        };
        for (int i = 0; i < 4000; ++i) {
            id = step(id, static_cast<int>(random() % 8));
            // Every third offset is a multiple of 8, 0x800 to 0x3FFF8 above the previous one
            // rounded down. That is often too far for 16 bits, but in units of 8 it is at most
            // 0x7FFF and in units of 4 at most 0xFFFE, so a scaled 16-bit step reaches it.
            offset = (i % 3 == 0) ? (offset & ~std::uint64_t{ 7 }) + 8 * (0x100 + random() % 0x7F00)
                                  : step(offset, static_cast<int>(random() % 8));
            table.push_back({ id, offset });
        }
        return table;
    }

    TEST(AddressLibraryWriter, RoundTripsGeneratedTablesUsingEveryCode)
    {
        struct Table
        {
            // Names beginning with "varied" also switch on the code coverage check below, so a
            // renamed table would lose it without failing.
            const char* what;
            std::vector<id_offset> entries;
            std::uint32_t pointer_size;
        };
        const Table tables[] = {
            { "varied, 8", make_varied_table(1), 8 },
            { "varied, 4", make_varied_table(2), 4 },
            { "varied, unscaled", make_varied_table(3), 0 },
            { "sample", addresslib::make_sample_table(20'000, 7), 8 },
            { "empty", {}, 8 },
        };
        for (const auto& t : tables) {
            // Filled by make_file through the pointer; it counts how often the writer picked each
            // code and the scale flag.
            addresslib::EncodeStats stats;
            const addresslib::FileSpec spec{ REL::Version{ 1, 14, 70, 0 }, t.pointer_size, "round trip" };
            const auto file = addresslib::make_file(spec, t.entries, &stats);
            const auto read = read_file(file);
            ASSERT_EQ(read.result, status::ok) << t.what;
            EXPECT_EQ(read.header.version, spec.version) << t.what;
            EXPECT_EQ(read.entries, t.entries) << t.what;
            if (std::string_view(t.what).starts_with("varied")) {
                for (int code = 0; code < 8; ++code) {
                    EXPECT_GT(stats.id_codes[code], 0u) << t.what << ": ID code " << code;
                    EXPECT_GT(stats.offset_codes[code], 0u) << t.what << ": offset code " << code;
                }
                // Scaling must occur when there is a unit to scale by and must not occur with a
                // pointer size of 0, which the decoder would refuse.
                EXPECT_EQ(stats.scaled > 0, t.pointer_size != 0) << t.what;
            }
        }
    }

    // Most entries are read without bounds checks, in blocks of 16-byte shuffles where the processor has them,
    // and the last few from a padded copy; the reference reads every operand checked. The decoder, its plain
    // loop alone and the reference must agree on valid tables, on random streams (which fail in every way, at
    // every distance from the end) and on every cut of a valid stream, decoded in one go or in stretches.
    TEST(AddressLibraryEntries, AgreesWithTheReferenceDecoder)
    {
        // Decodes the same bytes with the reference, the plain loop, decode_entries and three
        // stretch lengths, and compares status, entry count, bytes consumed, ascending flag and
        // the pairs decoded. a_what names the input in a failure message.
        auto agree = [](std::span<const std::uint8_t> a_bytes, std::uint32_t a_pointer_size, std::size_t a_count,
                         const std::string& a_what) {
            std::vector<id_offset> slow(a_count);
            const auto r = reference::decode_entries(a_bytes, a_pointer_size, slow);
            {
                std::vector<id_offset> plain(a_count);
                decode_state state;
                const auto p = decode_entries_portable(a_bytes, a_pointer_size, plain, state);
                EXPECT_EQ(p.result, r.result) << a_what << ", plain loop";
                EXPECT_EQ(p.decoded, r.decoded) << a_what << ", plain loop";
                EXPECT_EQ(p.consumed, r.consumed) << a_what << ", plain loop";
                EXPECT_EQ(p.ascending, r.ascending) << a_what << ", plain loop";
                EXPECT_TRUE(
                    std::equal(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(r.decoded), slow.begin()))
                    << a_what << ", plain loop";
            }
            // 100: stretches long enough for whole blocks, each ending in a few entries of the plain loop
            for (const std::size_t stretch :
                { std::size_t{ 0 }, std::size_t{ 1 }, std::size_t{ 7 }, std::size_t{ 100 } }) {
                const auto how = a_what + (stretch ? ", stretches of " + std::to_string(stretch) : "");
                std::vector<id_offset> fast(a_count);
                std::size_t reached = 0;
                // The callback gets the end index of the stretch about to be written. The ends
                // must rise strictly, and reached keeps the last one.
                const auto f = stretch ? decode_entries_in_stretches(a_bytes, a_pointer_size, fast, stretch,
                                             [&](std::size_t a_end) {
                                                 EXPECT_GT(a_end, reached) << how;
                                                 reached = a_end;
                                             })
                                       : decode_entries(a_bytes, a_pointer_size, fast);
                EXPECT_LE(reached, a_count) << how;
                // Each decoded entry must lie below an end already announced. A caller that
                // prepares slots on the callback would otherwise see writes to slots it had not
                // prepared.
                EXPECT_GE(reached, stretch ? f.decoded : 0) << how;  // told before anything was written
                EXPECT_EQ(f.result, r.result) << how;
                EXPECT_EQ(f.decoded, r.decoded) << how;
                EXPECT_EQ(f.consumed, r.consumed) << how;
                EXPECT_EQ(f.ascending, r.ascending) << how;
                EXPECT_TRUE(
                    std::equal(fast.begin(), fast.begin() + static_cast<std::ptrdiff_t>(r.decoded), slow.begin()))
                    << how;
            }
        };

        std::uint32_t seed = 1;
        for (const std::uint32_t pointer_size : { 8u, 4u, 0u }) {
            // Pointer sizes 8, 4 and 0 get the tables of seeds 1, 2 and 3.
            const auto table = make_varied_table(seed++);
            agree(addresslib::make_entries(table, pointer_size), pointer_size, table.size(), "varied table");
        }
        const auto sample = addresslib::make_sample_table(100'000, 5);
        agree(addresslib::make_entries(sample, 8), 8, sample.size(), "sample table");

        std::mt19937 random(2026);
        for (int i = 0; i < 5000; ++i) {
            // Up to 239 bytes against up to 119 entries asked for, so some streams run out of
            // bytes and others fill the table with bytes to spare.
            Bytes bytes(random() % 240);
            for (auto& byte : bytes) {
                // mostly valid ID codes, so that streams run long before they fail
                byte = static_cast<std::uint8_t>(random());
                // 31 bytes in 32 lose bit 3, which caps an ID code at 7. The rest stay as drawn,
                // and half of those have the bit set.
                if (random() % 32 != 0) {
                    byte &= 0xF7;
                }
            }
            const std::uint32_t pointer_sizes[] = { 0, 1, 8, 13 };
            agree(bytes, pointer_sizes[random() % 4], random() % 120, "random stream " + std::to_string(i));
        }

        // Long streams of the entries that blocks decode without a second look (IDs that only add), each of
        // them damaged or not in one place: an ID code above 7, a scale flag under a pointer size of 0, an ID
        // code that may lower the ID, IDs that run over 2^64 and so fall. Pointer sizes that are and are not
        // powers of two.
        for (int i = 0; i < 400; ++i) {
            const std::size_t count = 20 + random() % 600;
            // Drawn from one and a half times the count, so about a third of the streams are
            // undamaged: with count 100, the values 100 to 149 mean none.
            const std::size_t damaged = random() % (count + count / 2);  // beyond count: none
            const auto damage = damaged < count ? random() % 4 : 4;
            const std::uint32_t pointer_sizes[] = { 0, 1, 8, 13 };
            // Damage 1, the scale flag, is an error only under a pointer size of 0, so that case
            // forces it.
            const auto pointer_size = damage == 1 ? 0 : pointer_sizes[random() % 4];
            Bytes bytes;
            if (damage == 3) {
                // Type 0x10 is a 64-bit absolute ID and the next offset. A later step adds at most
                // 0xFFFF, so at least 17 steps are needed to pass 2^64; a short stream may stay
                // below it.
                bytes = { 0x10, 0x00, 0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF };  // ID 2^64 - 2^20
            }
            for (std::size_t entry = bytes.empty() ? 0 : 1; entry < count; ++entry) {
                const std::uint8_t id_codes[] = { 1, 2, 4 };
                // An ID code that only adds, any of the eight offset codes, and the scale flag
                // once in 16. The flag is left out for a pointer size of 0, so such a stream fails
                // only where it was damaged.
                auto type = static_cast<std::uint8_t>(id_codes[random() % 3] | (random() % 8) << 4 |
                                                      (random() % 16 == 0 && pointer_size != 0 ? 0x80 : 0));
                if (entry == damaged && damage < 3) {
                    // In the order of the damage numbers: bit 3 turns ID code 1 into 9, the scale
                    // flag is forced on, and the ID code becomes 3. The last still decodes, but
                    // any operand other than 0 lowers the ID.
                    const std::uint8_t damages[] = { static_cast<std::uint8_t>(type | 0x08),
                        static_cast<std::uint8_t>(type | 0x80), static_cast<std::uint8_t>((type & 0xF0) | 3) };
                    type = damages[damage];
                }
                bytes.push_back(type);
                // Masking with 7 gives a damaged ID code the operand length of the code it was
                // made from, so the stream keeps its shape after the bad entry.
                const std::size_t operands = operand_size[type & 7u] + operand_size[(type >> 4) & 7u];
                for (std::size_t b = 0; b < operands; ++b) {
                    bytes.push_back(static_cast<std::uint8_t>(random()));
                }
            }
            agree(bytes, pointer_size, count,
                "block stream " + std::to_string(i) + ", damage " + std::to_string(damage) + " at " +
                    std::to_string(damaged));
        }

        const auto table = make_varied_table(9);
        const auto stream = addresslib::make_entries(table, 8);
        // Runs up to and including the full size, so the uncut stream is tested too. The count
        // asked for stays at 4000, so each shorter cut ends in a short read somewhere.
        for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
            agree(std::span(stream).first(cut), 8, table.size(), "cut at " + std::to_string(cut));
        }
    }

    TEST(AddressLibraryWriter, PicksTheShortestEncoding)
    {
        // 101 after 100 takes no operand; 0x1400 after 0x1000 is 0x80 pointer units, one byte scaled
        const std::vector<id_offset> entries{ { 100, 0x1000 }, { 101, 0x1400 } };
        const auto bytes = addresslib::make_entries(entries, 8);
        // 0x42 adds 100 to the ID and 0x1000 to the offset, both from 0. A 16-bit absolute offset
        // would be just as short, so this also pins the writer's choice between equals. 0xA1 gives
        // (0x1000 / 8 + 0x80) * 8 = 0x1400, where an unscaled step would take two bytes.
        const Bytes expected{ 0x42, 100, 0x00, 0x10, 0xA1, 0x80 };
        EXPECT_EQ(bytes, expected);
    }

    TEST(AddressLibraryWriter, DamagedVariantsFailTheWayTheyAreMeantTo)
    {
        const auto table = addresslib::make_sample_table(100, 3);
        const addresslib::FileSpec spec{ REL::Version{ 1, 14, 70, 0 }, 8 };
        // Each kind of damage must give its own status through read_file, so the other tests and
        // tools can rely on the kind to pick the failure.
        const struct
        {
            addresslib::Damage damage;
            status expected;
        } cases[] = {
            { addresslib::Damage::truncated_header, status::short_read },
            { addresslib::Damage::truncated_entries, status::short_read },
            { addresslib::Damage::bad_type_byte, status::unhandled_type },
            { addresslib::Damage::lying_count, status::count_exceeds_file },
            { addresslib::Damage::zero_pointer_size, status::zero_pointer_size },
        };
        for (const auto& c : cases) {
            const auto read = read_file(addresslib::make_damaged_file(spec, table, c.damage));
            EXPECT_EQ(read.result, c.expected) << static_cast<int>(c.damage);
        }
        // The bad type byte goes to the middle entry, index 50 of 100, so the decoder has to get
        // through valid entries first.
        EXPECT_EQ(read_file(addresslib::make_damaged_file(spec, table, addresslib::Damage::bad_type_byte)).failed_entry,
            50u);

        auto v1 = spec;
        v1.format = 1;
        EXPECT_EQ(read_file(addresslib::make_file(v1, table)).result, status::bad_format);
        // The second argument adds "-1" to the name.
        EXPECT_EQ(addresslib::file_name({ 1, 14, 70, 0 }, false), "versionlib-1-14-70-0.bin");
        EXPECT_EQ(addresslib::file_name({ 1, 14, 70, 0 }, true), "versionlib-1-14-70-0-1.bin");
    }

    TEST(AddressLibraryFind, BinarySearchFindsTheFirstOfEqualIds)
    {
        const std::vector<id_offset> table{ { 10, 1 }, { 20, 2 }, { 20, 3 }, { 20, 4 }, { 30, 5 }, { 40, 6 } };
        struct
        {
            std::uint64_t id;
            // 0 can mark a missing ID because no entry in this table has offset 0.
            std::uint64_t offset;  // 0: not found
        } cases[] = {
            // clang-format off
            { 10, 1 }, { 20, 2 }, { 30, 5 }, { 40, 6 },  // first, duplicates, middle, last
            { 0, 0 }, { 9, 0 }, { 15, 0 }, { 35, 0 }, { 41, 0 }, { ~0ull, 0 },
            // clang-format on
        };
        for (const auto& c : cases) {
            const auto* found = find_id(table, c.id);
            if (c.offset == 0) {
                EXPECT_EQ(found, nullptr) << c.id;
            } else {
                // ASSERT, because the next line dereferences the pointer.
                ASSERT_NE(found, nullptr) << c.id;
                EXPECT_EQ(found->offset, c.offset) << c.id;
            }
        }
        EXPECT_EQ(find_id({}, 0), nullptr);
        // every position of a larger table, present and absent neighbours
        std::vector<id_offset> big;
        // IDs are the odd numbers 1 to 1999, so every even number is absent.
        for (std::uint64_t i = 0; i < 1000; ++i) {
            big.push_back({ i * 2 + 1, i });
        }
        for (std::uint64_t i = 0; i < 1000; ++i) {
            ASSERT_NE(find_id(big, i * 2 + 1), nullptr);
            EXPECT_EQ(find_id(big, i * 2 + 1)->offset, i);
            // 2i falls just below the entry with ID 2i + 1, so each gap is searched, and i = 0
            // searches below the first entry.
            EXPECT_EQ(find_id(big, i * 2), nullptr);
        }
    }
}
