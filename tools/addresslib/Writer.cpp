/*
 * Builds address library files in memory, intact or deliberately damaged, and writes them to disk.
 * A file is a header followed by entries, each stored as a type byte and up to two operands that
 * are coded relative to the entry before. make_file joins the two parts, and make_damaged_file
 * patches its result at positions computed from the same spec. Sample tables come from a seeded
 * generator, so tests can have plausible data without a real file.
 */
#include "addresslib/Writer.h"

#include <cstring>
#include <fstream>
#include <random>
#include <system_error>

#include "REL/AddressLibraryNames.h"

namespace addresslib
{
    namespace
    {
        // The operand's stored width is not kept here; it follows from the code through
        // operand_size.
        struct Choice
        {
            std::uint8_t code{ 0 };
            std::uint64_t operand{ 0 };
        };

        // The shortest code that turns a_prev into a_value; on equal length the lower code after "next".
        Choice choose(std::uint64_t a_prev, std::uint64_t a_value) noexcept
        {
            // Both differences wrap modulo 2^64, so a step down shows as a huge up and a small
            // down. From 10 to 7, up is 2^64 - 3 and down is 3, which gives code 3.
            const std::uint64_t up = a_value - a_prev;
            const std::uint64_t down = a_prev - a_value;
            if (up == 1) {
                return { 1, 0 };
            }
            // An unchanged value lands here with up at 0 and still costs one operand byte.
            if (up <= 0xFF) {
                return { 2, up };
            }
            if (down <= 0xFF) {
                return { 3, down };
            }
            if (up <= 0xFFFF) {
                return { 4, up };
            }
            if (down <= 0xFFFF) {
                return { 5, down };
            }
            // From here on the value itself is stored. Going from 0x50000 to 0x10 is too far for a
            // 16-bit difference, but the target fits in two bytes.
            if (a_value <= 0xFFFF) {
                return { 6, a_value };
            }
            if (a_value <= 0xFFFF'FFFF) {
                return { 7, a_value };
            }
            return { 0, a_value };
        }

        // Writes the low byte first: 0x1234 in two bytes becomes 34 12. A width of 0 writes
        // nothing, as code 1 needs.
        void put(std::vector<std::uint8_t>& a_out, std::uint64_t a_value, std::size_t a_bytes)
        {
            for (std::size_t i = 0; i < a_bytes; ++i) {
                a_out.push_back(static_cast<std::uint8_t>(a_value >> (8 * i)));
            }
        }

        void put32(std::vector<std::uint8_t>& a_out, std::uint32_t a_value) { put(a_out, a_value, 4); }

        // The four bytes must already exist, because indexing a vector does not grow it.
        void overwrite32(std::vector<std::uint8_t>& a_out, std::size_t a_at, std::uint32_t a_value)
        {
            for (std::size_t i = 0; i < 4; ++i) {
                a_out[a_at + i] = static_cast<std::uint8_t>(a_value >> (8 * i));
            }
        }

        std::size_t operand_bytes(std::uint8_t a_code) { return REL::database::operand_size[a_code]; }

        // Byte positions inside a file made by make_file.
        struct Layout
        {
            std::size_t pointer_size_at{ 0 };
            std::size_t count_at{ 0 };
            std::size_t entries_at{ 0 };
        };

        // Must stay in step with make_header. The 24 bytes are six 32-bit fields: format, four
        // version parts and name length. With a 9-byte name the pointer size is at 33, the count
        // at 37 and the entries at 41.
        Layout layout_of(const FileSpec& a_spec)
        {
            Layout layout;
            layout.pointer_size_at = 24 + a_spec.name.size();
            layout.count_at = layout.pointer_size_at + 4;
            layout.entries_at = layout.count_at + 4;
            return layout;
        }
    }

    std::vector<std::uint8_t> make_entries(std::span<const id_offset> a_entries, std::uint32_t a_pointer_size,
        EncodeStats* a_stats)
    {
        std::vector<std::uint8_t> out;
        // Only a guess at the average entry length; the vector grows if the entries need more.
        out.reserve(a_entries.size() * 4);

        // The first entry is measured from zero, so a first ID of 1 takes code 1 and no operand.
        std::uint64_t prev_id = 0;
        std::uint64_t prev_offset = 0;
        for (const auto& entry : a_entries) {
            const auto id = choose(prev_id, entry.id);
            auto offset = choose(prev_offset, entry.offset);
            bool scaled = false;
            // Only an exact multiple can be stored in pointer units without losing its remainder,
            // and the zero test comes first to prevent a division by zero.
            if (a_pointer_size != 0 && entry.offset % a_pointer_size == 0) {
                // The previous offset is rounded down when divided. With pointer size 8, going
                // from 0x1004 to 0x1208 is a step of 0x204 and needs two bytes, but in units it is
                // 0x200 to 0x241, a step of 0x41 in one byte.
                const auto in_units = choose(prev_offset / a_pointer_size, entry.offset / a_pointer_size);
                // On equal length the unscaled form stays.
                if (operand_bytes(in_units.code) < operand_bytes(offset.code)) {
                    offset = in_units;
                    scaled = true;
                }
            }

            // The ID code takes the low four bits, the offset code bits 4 to 6 and the scaled flag
            // bit 7. ID code 1 with scaled offset code 2 gives 0xA1.
            out.push_back(static_cast<std::uint8_t>(id.code | (offset.code << 4) | (scaled ? 0x80 : 0)));
            put(out, id.operand, operand_bytes(id.code));
            put(out, offset.operand, operand_bytes(offset.code));

            // Counts are added to what the caller's object already holds, so one object can sum up
            // several tables.
            if (a_stats) {
                ++a_stats->id_codes[id.code];
                ++a_stats->offset_codes[offset.code];
                a_stats->scaled += scaled ? 1 : 0;
            }
            prev_id = entry.id;
            // Kept in full even after a scaled entry, since the next entry may be coded either
            // way.
            prev_offset = entry.offset;
        }
        return out;
    }

    // The name goes in as raw bytes with its length in front and no terminator. The count is
    // written as given, not checked against any entries.
    std::vector<std::uint8_t> make_header(const FileSpec& a_spec, std::uint32_t a_count)
    {
        std::vector<std::uint8_t> out;
        put32(out, a_spec.format);
        put32(out, a_spec.version.major);
        put32(out, a_spec.version.minor);
        put32(out, a_spec.version.patch);
        put32(out, a_spec.version.build);
        put32(out, static_cast<std::uint32_t>(a_spec.name.size()));
        out.insert(out.end(), a_spec.name.begin(), a_spec.name.end());
        put32(out, a_spec.pointer_size);
        put32(out, a_count);
        return out;
    }

    std::vector<std::uint8_t> make_file(const FileSpec& a_spec, std::span<const id_offset> a_entries,
        EncodeStats* a_stats)
    {
        auto out = make_header(a_spec, static_cast<std::uint32_t>(a_entries.size()));
        const auto entries = make_entries(a_entries, a_spec.pointer_size, a_stats);
        out.insert(out.end(), entries.begin(), entries.end());
        return out;
    }

    std::vector<std::uint8_t> make_damaged_file(const FileSpec& a_spec, std::span<const id_offset> a_entries,
        Damage a_damage)
    {
        auto spec = a_spec;
        // The file is first built with a usable pointer size, so that the later change to zero is
        // real damage even for a spec that had none.
        if (a_damage == Damage::zero_pointer_size && spec.pointer_size == 0) {
            spec.pointer_size = 8;
        }
        auto out = make_file(spec, a_entries);
        const auto layout = layout_of(spec);

        switch (a_damage) {
        case Damage::truncated_header:
            // Leaves half of the four-byte pointer size field.
            out.resize(layout.pointer_size_at + 2);
            break;
        case Damage::truncated_entries:
            // Without entries there is no byte to take, and the file stays intact.
            if (out.size() > layout.entries_at) {
                out.pop_back();
            }
            break;
        case Damage::bad_type_byte: {
            // Walk to the middle entry by the operand sizes its predecessors' type bytes announce.
            std::size_t at = layout.entries_at;
            // Entries differ in length, so the middle one can only be reached from the first. With
            // five entries the loop skips two and stops at the third.
            for (std::size_t i = 0; i < a_entries.size() / 2; ++i) {
                const auto type = out[at];
                at += 1 + operand_bytes(type & 0x0F) + operand_bytes((type >> 4) & 7);
            }
            // An empty table leaves at on the end of the file, where there is no type byte to
            // change.
            if (at < out.size()) {
                // The low half becomes 8, one above the highest code choose can return; the offset
                // half is kept.
                out[at] = static_cast<std::uint8_t>((out[at] & 0xF0) | 0x08);
            }
            break;
        }
        case Damage::lying_count:
            overwrite32(out, layout.count_at, 0xFFFF'FFFF);
            break;
        case Damage::zero_pointer_size:
            overwrite32(out, layout.pointer_size_at, 0);
            // A zero pointer size matters only to scaled offsets, so the first entry is marked as
            // scaled to make sure that one depends on it.
            if (out.size() > layout.entries_at) {
                out[layout.entries_at] |= 0x80;
            }
            break;
        }
        return out;
    }

    // IDs start above 0 and rise strictly, by 1 in about 70 of 100 entries and by 2 to 9
    // otherwise. One roll decides both the ID step and the kind of offset, so the rare offset
    // kinds below always come with an ID step of 1.
    std::vector<id_offset> make_sample_table(std::size_t a_count, std::uint32_t a_seed)
    {
        std::mt19937 random(a_seed);
        std::uniform_int_distribution<int> percent(0, 99);
        std::uniform_int_distribution<std::uint64_t> id_gap(2, 9);
        std::uniform_int_distribution<std::uint64_t> code_step(1, 0x0F);
        std::uniform_int_distribution<std::uint64_t> aligned_jump(0x20, 0x7F0);
        std::uniform_int_distribution<std::uint64_t> data_offset(0x0400'0000, 0x0800'0000);

        std::vector<id_offset> table;
        table.reserve(a_count);
        std::uint64_t id = 0;
        std::uint64_t code = 0x1000;
        for (std::size_t i = 0; i < a_count; ++i) {
            const auto roll = percent(random);
            id += roll < 70 ? 1 : id_gap(random);

            std::uint64_t offset = 0;
            // code is left alone here, so the next routine continues from the last one and not
            // from the data object.
            if (roll < 2) {
                offset = data_offset(random) & ~std::uint64_t{ 7 };  // a data object far from the code
            } else if (roll < 10) {
                // Rounding down first makes the result a multiple of 8; the jump is at least 0x100
                // bytes, so code still rises.
                code = (code & ~std::uint64_t{ 7 }) + aligned_jump(random) * 8;  // a pointer-aligned routine
                offset = code;
            } else {
                code += code_step(random) * 0x10;
                offset = code;
            }
            table.push_back({ id, offset });
        }
        return table;
    }

    bool write_file(const std::filesystem::path& a_path, std::span<const std::uint8_t> a_bytes)
    {
        std::error_code ec;
        // A bare file name has an empty parent path, for which there is no folder to create.
        if (a_path.has_parent_path()) {
            std::filesystem::create_directories(a_path.parent_path(), ec);
            if (ec) {
                return false;
            }
        }
        std::ofstream out(a_path, std::ios::binary | std::ios::trunc);
        if (!out) {
            return false;
        }
        out.write(reinterpret_cast<const char*>(a_bytes.data()), static_cast<std::streamsize>(a_bytes.size()));
        // Closing flushes the buffered bytes, so a late write error sets the stream state before
        // it is turned into the result.
        out.close();
        return static_cast<bool>(out);
    }

    std::string file_name(const REL::Version& a_version, bool a_msstore)
    {
        return REL::database::addresslib_file_name(a_version,
            a_msstore ? REL::Platform::msstore : REL::Platform::steam);
    }
}
