#include "REL/AddressLibraryFormat.h"

#include <bit>
#include <cstring>

namespace REL::database
{
    static_assert(std::endian::native == std::endian::little, "the file's integers are read as raw bytes");

    namespace
    {
        // A cursor over the file's bytes; every read says whether the bytes were there.
        class cursor
        {
        public:
            cursor(const std::uint8_t* a_begin, const std::uint8_t* a_end) noexcept : pos_(a_begin), end_(a_end) {}

            template <class T>
            [[nodiscard]] bool read(T& a_value) noexcept
            {
                if (static_cast<std::size_t>(end_ - pos_) < sizeof(T)) {
                    return false;
                }
                std::memcpy(&a_value, pos_, sizeof(T));
                pos_ += sizeof(T);
                return true;
            }

            [[nodiscard]] bool skip(std::size_t a_bytes) noexcept
            {
                if (static_cast<std::size_t>(end_ - pos_) < a_bytes) {
                    return false;
                }
                pos_ += a_bytes;
                return true;
            }

            [[nodiscard]] const std::uint8_t* position() const noexcept { return pos_; }

        private:
            const std::uint8_t* pos_;
            const std::uint8_t* end_;
        };

        template <class T>
        [[nodiscard]] inline bool read_operand(cursor& a_in, std::uint64_t& a_value) noexcept
        {
            T operand{};
            if (!a_in.read(operand)) {
                return false;
            }
            a_value = operand;
            return true;
        }

        // The value of one code given the previous value; false when the operand is cut short.
        [[nodiscard]] inline bool decode_value(unsigned a_code, std::uint64_t a_prev, cursor& a_in,
            std::uint64_t& a_value) noexcept
        {
            std::uint64_t operand = 0;
            switch (a_code) {
            case 0:
                return read_operand<std::uint64_t>(a_in, a_value);
            case 1:
                a_value = a_prev + 1;
                return true;
            case 2:
                if (!read_operand<std::uint8_t>(a_in, operand)) {
                    return false;
                }
                a_value = a_prev + operand;
                return true;
            case 3:
                if (!read_operand<std::uint8_t>(a_in, operand)) {
                    return false;
                }
                a_value = a_prev - operand;
                return true;
            case 4:
                if (!read_operand<std::uint16_t>(a_in, operand)) {
                    return false;
                }
                a_value = a_prev + operand;
                return true;
            case 5:
                if (!read_operand<std::uint16_t>(a_in, operand)) {
                    return false;
                }
                a_value = a_prev - operand;
                return true;
            case 6:
                return read_operand<std::uint16_t>(a_in, a_value);
            default:  // 7: callers pass codes 0 to 7 only
                return read_operand<std::uint32_t>(a_in, a_value);
            }
        }
    }

    std::string_view to_string(status a_status) noexcept
    {
        switch (a_status) {
        case status::ok:
            return "ok";
        case status::short_read:
            return "the file ends too early";
        case status::bad_format:
            return "unsupported format";
        case status::unhandled_type:
            return "unhandled entry type";
        case status::zero_pointer_size:
            return "scaled entry with pointer size 0";
        case status::count_exceeds_file:
            return "address count larger than the file";
        }
        return "unknown status";
    }

    header_read read_header(std::span<const std::uint8_t> a_file) noexcept
    {
        header_read out;
        cursor in(a_file.data(), a_file.data() + a_file.size());

        if (!in.read(out.format)) {
            return out;
        }
        if (out.format != format_version) {
            out.result = status::bad_format;
            return out;
        }

        std::uint32_t parts[4]{};
        for (auto& part : parts) {
            if (!in.read(part)) {
                return out;
            }
        }
        out.header.version = Version{ static_cast<std::uint16_t>(parts[0]), static_cast<std::uint16_t>(parts[1]),
            static_cast<std::uint16_t>(parts[2]), static_cast<std::uint16_t>(parts[3]) };

        std::uint32_t name_length = 0;
        if (!in.read(name_length)) {
            return out;
        }
        // The field holds 20 bytes; a longer name keeps its start and the surplus is skipped unread.
        const auto kept = name_length < sizeof(out.header.name) ? name_length : sizeof(out.header.name);
        const auto* name = in.position();
        if (!in.skip(name_length)) {
            return out;
        }
        std::memcpy(out.header.name, name, kept);

        if (!in.read(out.header.pointer_size) || !in.read(out.header.address_count)) {
            return out;
        }

        out.entries_offset = static_cast<std::size_t>(in.position() - a_file.data());
        out.result = status::ok;
        return out;
    }

    entries_read decode_entries(std::span<const std::uint8_t> a_entries, std::uint32_t a_pointer_size,
        std::span<id_offset> a_out) noexcept
    {
        entries_read out;
        cursor in(a_entries.data(), a_entries.data() + a_entries.size());
        const auto* const begin = a_entries.data();
        const auto* entry_end = begin;  // just past the last stored entry

        std::uint64_t prev_id = 0;
        std::uint64_t prev_offset = 0;
        bool ascending = true;
        id_offset* slot = a_out.data();
        const std::size_t count = a_out.size();

        for (std::size_t i = 0; i < count; ++i, ++slot) {
            std::uint8_t type = 0;
            std::uint64_t id = 0;
            std::uint64_t offset = 0;

            if (!in.read(type)) {
                out.result = status::short_read;
                break;
            }
            const unsigned id_code = type & 0x0Fu;
            if (id_code > 7) {
                out.result = status::unhandled_type;
                break;
            }
            if (!decode_value(id_code, prev_id, in, id)) {
                out.result = status::short_read;
                break;
            }

            const bool scaled = (type & scale_flag) != 0;
            std::uint64_t base = prev_offset;
            if (scaled) {
                if (a_pointer_size == 0) {
                    out.result = status::zero_pointer_size;
                    break;
                }
                base /= a_pointer_size;
            }
            if (!decode_value((type >> 4) & 7u, base, in, offset)) {
                out.result = status::short_read;
                break;
            }
            if (scaled) {
                offset *= a_pointer_size;
            }

            ascending = ascending && prev_id <= id;
            slot->id = id;
            slot->offset = offset;
            prev_id = id;
            prev_offset = offset;
            entry_end = in.position();
        }

        out.decoded = static_cast<std::size_t>(slot - a_out.data());
        out.consumed = static_cast<std::size_t>(entry_end - begin);
        out.ascending = ascending;
        return out;
    }

    file_read read_file(std::span<const std::uint8_t> a_file)
    {
        file_read out;
        const auto header = read_header(a_file);
        out.result = header.result;
        out.format = header.format;
        out.header = header.header;
        if (header.result != status::ok) {
            return out;
        }

        const auto entries = a_file.subspan(header.entries_offset);
        if (!count_fits(header.header, entries.size())) {
            out.result = status::count_exceeds_file;
            return out;
        }

        out.entries.resize(header.header.address_count);
        const auto decoded = decode_entries(entries, header.header.pointer_size, out.entries);
        out.result = decoded.result;
        if (decoded.result != status::ok) {
            out.failed_entry = decoded.decoded;
            out.entries.resize(decoded.decoded);
        }
        return out;
    }

    const id_offset* find_id(std::span<const id_offset> a_table, std::uint64_t a_id) noexcept
    {
        const id_offset* p = a_table.data();
        std::size_t n = a_table.size();
        while (n > 0) {
            const auto h = n / 2;
            if (p[h].id < a_id) {
                p += h + 1;
                n -= h + 1;
            } else {
                n = h;
            }
        }
        const auto* const end = a_table.data() + a_table.size();
        return p != end && p->id == a_id ? p : nullptr;
    }
}
