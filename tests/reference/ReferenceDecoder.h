/*
 * Turns a packed byte stream into id and offset pairs. Each entry is a type byte, then the id's
 * operand, then the offset's, and either operand may be absent. decode_entries walks the stream
 * with one cursor and hands both values to decode_value, which works from the previous entry's
 * value, so entries can only be decoded in order from the start. The first entry that cannot be
 * decoded ends the loop and sets the status.
 */
#pragma once

// The entry decoder as first written, one checked read per operand and a switch per code: kept only as the
// reference that the plug-in's decoder must agree with, entry for entry and status for status.
#include <cstring>
#include <span>

#include "REL/detail/AddressLibraryFormat.h"

namespace reference
{
    using namespace REL::database;

    namespace detail
    {
        // A cursor over the bytes; every read says whether the bytes were there.
        struct cursor
        {
            const std::uint8_t* pos;
            const std::uint8_t* end;

            template <class T>
            bool read(T& a_value) noexcept
            {
                // Compares the bytes left before moving, so pos never passes end and a failed read
                // consumes nothing.
                if (static_cast<std::size_t>(end - pos) < sizeof(T)) {
                    return false;
                }
                // Operands follow one another without padding, so they may be unaligned; memcpy
                // reads them at any address.
                std::memcpy(&a_value, pos, sizeof(T));
                pos += sizeof(T);
                return true;
            }

            template <class T>
            bool read_into(std::uint64_t& a_value) noexcept
            {
                T operand{};
                if (!read(operand)) {
                    return false;
                }
                a_value = operand;
                return true;
            }
        };

        // The value of one code given the previous value; false when the operand is cut short.
        inline bool decode_value(unsigned a_code, std::uint64_t a_prev, cursor& a_in, std::uint64_t& a_value) noexcept
        {
            std::uint64_t operand = 0;
            switch (a_code) {
            case 0:
                return a_in.read_into<std::uint64_t>(a_value);
            case 1:
                a_value = a_prev + 1;
                return true;
            case 2:
                // The comma expression assigns a_value only after the read succeeded, and then
                // yields true.
                return a_in.read_into<std::uint8_t>(operand) && ((a_value = a_prev + operand), true);
            case 3:
                // Unsigned arithmetic: a delta larger than the previous value wraps modulo 2^64
                // and is not reported.
                return a_in.read_into<std::uint8_t>(operand) && ((a_value = a_prev - operand), true);
            case 4:
                return a_in.read_into<std::uint16_t>(operand) && ((a_value = a_prev + operand), true);
            case 5:
                return a_in.read_into<std::uint16_t>(operand) && ((a_value = a_prev - operand), true);
            case 6:
                return a_in.read_into<std::uint16_t>(a_value);
            default:
                return a_in.read_into<std::uint32_t>(a_value);
            }
        }
    }

    inline entries_read decode_entries(std::span<const std::uint8_t> a_entries, std::uint32_t a_pointer_size,
        std::span<id_offset> a_out) noexcept
    {
        entries_read out;
        detail::cursor in{ a_entries.data(), a_entries.data() + a_entries.size() };
        // Marks the end of the last complete entry; the cursor itself may already stand inside a
        // broken one.
        const auto* entry_end = a_entries.data();
        std::uint64_t prev_id = 0;
        std::uint64_t prev_offset = 0;
        std::size_t i = 0;
        for (; i < a_out.size(); ++i) {
            std::uint8_t type = 0;
            std::uint64_t id = 0;
            std::uint64_t offset = 0;
            if (!in.read(type)) {
                out.result = status::short_read;
                break;
            }
            // The id code has four bits but only 0 to 7 exist. Without this check 8 to 15 would
            // reach decode_value's default and be read as 32-bit values.
            if ((type & 0x0Fu) > 7) {
                out.result = status::unhandled_type;
                break;
            }
            if (!detail::decode_value(type & 0x0Fu, prev_id, in, id)) {
                out.result = status::short_read;
                break;
            }
            const bool scaled = (type & scale_flag) != 0;
            // Must come before the division below. The id is read first, so an entry with a cut id
            // reports short_read even when the pointer size is zero.
            if (scaled && a_pointer_size == 0) {
                out.result = status::zero_pointer_size;
                break;
            }
            // A scaled offset is computed in pointer-size units. With pointer size 8, previous
            // offset 0x1000 and code 2 with operand 3, 0x1000 / 8 = 0x200, plus 3 is 0x203, times
            // 8 is 0x1018.
            if (!detail::decode_value((type >> 4) & 7u, scaled ? prev_offset / a_pointer_size : prev_offset, in,
                    offset)) {
                out.result = status::short_read;
                break;
            }
            if (scaled) {
                offset *= a_pointer_size;
            }
            // Equal neighbouring ids still count as ascending; once false, it stays false.
            out.ascending = out.ascending && prev_id <= id;
            a_out[i] = { id, offset };
            prev_id = id;
            prev_offset = offset;
            entry_end = in.pos;
        }
        out.decoded = i;
        out.consumed = static_cast<std::size_t>(entry_end - a_entries.data());
        return out;
    }
}
