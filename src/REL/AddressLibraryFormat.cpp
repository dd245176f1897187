#include "REL/detail/AddressLibraryFormat.h"

#include <algorithm>
#include <array>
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

        // How each of the eight codes turns the previous value and its operand into the value, as masks, so that
        // one expression serves every code: value = (prev & keep_prev) + (operand, negated when negate is all
        // ones) + plus. The operand is always read as 8 bytes and cut to its size by mask.
        struct code_rule
        {
            std::uint64_t mask;
            std::uint64_t keep_prev;
            std::uint64_t negate;
            std::uint64_t plus;
            std::uint8_t size;
        };
        constexpr std::uint64_t all = ~std::uint64_t{ 0 };
        constexpr code_rule rules[8]{
            { all, 0, 0, 0, 8 },          // u64
            { 0, all, 0, 1, 0 },          // next
            { 0xFF, all, 0, 0, 1 },       // add_u8
            { 0xFF, all, all, 0, 1 },     // sub_u8
            { 0xFFFF, all, 0, 0, 2 },     // add_u16
            { 0xFFFF, all, all, 0, 2 },   // sub_u16
            { 0xFFFF, 0, 0, 0, 2 },       // abs_u16
            { 0xFFFF'FFFF, 0, 0, 0, 4 },  // abs_u32
        };
        static_assert([] {
            for (std::size_t c = 0; c < 8; ++c) {
                if (rules[c].size != operand_size[c]) {
                    return false;
                }
            }
            return true;
        }());

        // The longest entry: the type byte and two 8-byte operands. With this many bytes left, no read of an
        // entry needs a bounds check.
        constexpr std::size_t longest_entry = 17;

        // The whole length of an entry by its type byte (ID codes above 7 never get this far): one load on the
        // path from one entry's start to the next, where the two code sizes would take a load and two adds.
        constexpr auto entry_length = [] {
            std::array<std::uint8_t, 256> lengths{};
            for (std::size_t type = 0; type < lengths.size(); ++type) {
                lengths[type] = static_cast<std::uint8_t>(1 + rules[type & 7u].size + rules[(type >> 4) & 7u].size);
            }
            return lengths;
        }();

        [[nodiscard]] inline std::uint64_t load_u64(const std::uint8_t* a_bytes) noexcept
        {
            std::uint64_t value;
            std::memcpy(&value, a_bytes, sizeof(value));
            return value;
        }

        [[nodiscard]] inline std::uint64_t apply(const code_rule& a_rule, std::uint64_t a_prev,
            const std::uint8_t* a_operand) noexcept
        {
            const auto operand = load_u64(a_operand) & a_rule.mask;
            return (a_prev & a_rule.keep_prev) + ((operand ^ a_rule.negate) - a_rule.negate) + a_rule.plus;
        }

        // Decodes the entry at a_entry into a_slot and returns its length, or 0 with a_failure set. When Checked,
        // a_available says how many of the bytes are the file's (the buffer holds longest_entry bytes at
        // least) and each part is checked against it in the order the fields come; otherwise at least
        // longest_entry bytes are the file's.
        template <bool Checked>
        [[nodiscard]] inline std::size_t decode_one(const std::uint8_t* a_entry, std::size_t a_available,
            std::uint32_t a_pointer_size, decode_state& a_state, id_offset& a_slot, status& a_failure) noexcept
        {
            if (Checked && a_available == 0) {
                a_failure = status::short_read;
                return 0;
            }
            const unsigned type = a_entry[0];
            if ((type & 0x0Fu) > 7) [[unlikely]] {
                a_failure = status::unhandled_type;
                return 0;
            }
            const auto& id_rule = rules[type & 0x0Fu];
            const auto& offset_rule = rules[(type >> 4) & 7u];
            const std::size_t offset_at = 1 + id_rule.size;
            const std::size_t length = entry_length[type];
            if (Checked && offset_at > a_available) {
                a_failure = status::short_read;
                return 0;
            }
            const auto id = apply(id_rule, a_state.prev_id, a_entry + 1);

            std::uint64_t offset;
            if ((type & scale_flag) != 0) [[unlikely]] {
                if (a_pointer_size == 0) {
                    a_failure = status::zero_pointer_size;
                    return 0;
                }
                offset = apply(offset_rule, a_state.prev_offset / a_pointer_size, a_entry + offset_at) * a_pointer_size;
            } else {
                offset = apply(offset_rule, a_state.prev_offset, a_entry + offset_at);
            }
            if (Checked && length > a_available) {
                a_failure = status::short_read;
                return 0;
            }

            a_state.descents += id < a_state.prev_id ? 1 : 0;
            a_slot.id = id;
            a_slot.offset = offset;
            a_state.prev_id = id;
            a_state.prev_offset = offset;
            return length;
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
        decode_state state;
        return decode_entries(a_entries, a_pointer_size, a_out, state);
    }

    entries_read decode_entries(std::span<const std::uint8_t> a_entries, std::uint32_t a_pointer_size,
        std::span<id_offset> a_out, decode_state& a_state) noexcept
    {
        entries_read out;
        auto state = a_state;
        const auto* const begin = a_entries.data();
        const auto* const end = begin + a_entries.size();
        const auto* at = begin;
        std::size_t i = 0;
        const std::size_t count = a_out.size();

        // Every entry that starts at least longest_entry bytes before the end is read without bounds checks.
        if (a_entries.size() >= longest_entry) {
            const auto* const last_unchecked = end - longest_entry;
            for (; i < count && at <= last_unchecked; ++i) {
                const auto length = decode_one<false>(at, 0, a_pointer_size, state, a_out[i], out.result);
                if (length == 0) [[unlikely]] {
                    break;
                }
                at += length;
            }
        }
        // The last few entries are read from a zero-padded copy, each of their parts checked against the end.
        if (out.result == status::ok) {
            for (; i < count; ++i) {
                const auto available = static_cast<std::size_t>(end - at);
                std::uint8_t padded[2 * longest_entry]{};
                if (available != 0) {  // an empty input may have no address at all
                    std::memcpy(padded, at, available < longest_entry ? available : longest_entry);
                }
                const auto length = decode_one<true>(padded, available, a_pointer_size, state, a_out[i], out.result);
                if (length == 0) {
                    break;
                }
                at += length;
            }
        }

        out.decoded = i;
        out.consumed = static_cast<std::size_t>(at - begin);
        out.ascending = state.descents == 0;
        a_state = state;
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

    void sort_table(std::span<id_offset> a_table) noexcept
    {
        std::sort(a_table.begin(), a_table.end(),
            [](const id_offset& a_lhs, const id_offset& a_rhs) noexcept { return a_lhs.id < a_rhs.id; });
    }

    table_state check_table(std::span<const id_offset> a_table) noexcept
    {
        if (a_table.empty() || a_table.back().id == 0) {
            return table_state::empty;
        }
        for (std::size_t i = 1; i < a_table.size(); ++i) {
            if (a_table[i].id < a_table[i - 1].id) {
                return table_state::unsorted;
            }
        }
        return table_state::finished;
    }

    std::string_view to_string(table_state a_state) noexcept
    {
        switch (a_state) {
        case table_state::finished:
            return "it is finished";
        case table_state::unsorted:
            return "its entries are not sorted by ID";
        case table_state::empty:
            return "it holds no IDs";
        }
        return "unknown state";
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
