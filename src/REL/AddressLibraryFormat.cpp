#include "REL/detail/AddressLibraryFormat.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "common/Attributes.h"

#if defined(_MSC_VER) && !defined(__clang__)
#    define QUILLFERN_COLD __declspec(noinline)
#else
#    define QUILLFERN_COLD __attribute__((noinline, cold))  // compiled for size
#endif

#if defined(__x86_64__) || defined(_M_X64)
#    define QUILLFERN_WIDE_DECODER 1
#    include <tmmintrin.h>
#    if defined(_MSC_VER) && !defined(__clang__)
#        include <intrin.h>
#        define QUILLFERN_SSSE3
#    else
#        include <cpuid.h>
#        define QUILLFERN_SSSE3 __attribute__((target("ssse3")))
#    endif
#endif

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

#ifdef QUILLFERN_WIDE_DECODER
        // The wide decoder, for processors with SSSE3 (every x86-64 one of the last fifteen years or so). The
        // plain loop waits, entry after entry, for the type byte and then for the length it gives before it can
        // find the next entry: two loads in a row, about ten cycles. Here the lengths of a whole window of bytes
        // are worked out at once, sixteen at a time, into a table of the length of the entry that would start at
        // each byte and one of that length plus the next entry's, so that one load finds the entry after next.
        // Each entry is then one shuffle of the bytes after its type byte into ID and offset operands, and the
        // pair of values is carried in one register.
        //
        // Entries go in blocks of wide_block, checked once per block: a block with an ID code other than the
        // three that add (1, 2, 4), so one that may lower the ID or is damaged (8 to 15), or with a scaled entry
        // under a pointer size of 0, is decoded again from its start by the plain loop, which reports the damage
        // or counts the falls exactly. In the others every ID only adds to the one before, so the IDs fell, at
        // most once, exactly when the last is below the ID before the block.

        constexpr std::size_t wide_block = 16;
        constexpr std::size_t wide_window = 2048;  // bytes whose ends are worked out at once
        static_assert(wide_block * longest_entry <= wide_window);

        enum wide_flag : std::uint32_t
        {
            wide_scaled = 1,
            wide_exact = 2,  // an ID code other than 1, 2 and 4
        };

        // What an entry of one type byte does, as operands of 16-byte instructions: the shuffle that moves its ID
        // operand into the low 8 bytes and its offset operand into the high 8 (zero-extended) from the 16 bytes
        // after the type byte, then value = (previous & keep) + ((operand ^ negate) + plus), lane by lane.
        struct alignas(128) wide_rule
        {
            std::uint8_t shuffle[16];
            std::uint64_t negate[2];
            std::uint64_t plus[2];
            std::uint64_t keep[2];
            std::uint32_t flags;
        };

        constexpr std::size_t type_count = 256;

        // The rules of the 256 type bytes, made once per process at the first decoding: as constant data they
        // would take 32 KiB of the DLL's image, where zero-filled storage takes none.
        alignas(128) wide_rule wide_rule_table[type_count];

        QUILLFERN_COLD const wide_rule* make_wide_rules() noexcept
        {
            for (std::size_t type = 0; type < type_count; ++type) {
                auto& rule = wide_rule_table[type];
                // ID codes 8 to 15 get the rule of code & 7: never used, as their block is decoded again
                const code_rule* lanes[2] = { &rules[type & 7u], &rules[(type >> 4) & 7u] };
                const std::size_t id_size = lanes[0]->size;
                for (std::size_t i = 0; i < 8; ++i) {
                    rule.shuffle[i] = static_cast<std::uint8_t>(i < id_size ? i : 0x80);
                    rule.shuffle[8 + i] = static_cast<std::uint8_t>(i < lanes[1]->size ? id_size + i : 0x80);
                }
                for (std::size_t lane = 0; lane < 2; ++lane) {
                    const bool subtracts = lanes[lane]->negate != 0;
                    rule.negate[lane] = lanes[lane]->negate;
                    rule.plus[lane] = lanes[lane]->plus + (subtracts ? 1 : 0);  // ~x + 1 == -x
                    rule.keep[lane] = lanes[lane]->keep_prev;
                }
                const auto id_code = type & 0x0Fu;
                rule.flags = ((type & scale_flag) != 0 ? wide_scaled : 0u) |
                             (id_code == 1 || id_code == 2 || id_code == 4 ? 0u : wide_exact);
            }
            return wide_rule_table;
        }

        bool has_ssse3() noexcept
        {
            unsigned int registers[4]{};  // eax, ebx, ecx, edx of leaf 1
#    if defined(_MSC_VER) && !defined(__clang__)
            int info[4]{};
            __cpuid(info, 1);
            for (int i = 0; i < 4; ++i) {
                registers[i] = static_cast<unsigned int>(info[i]);
            }
#    else
            if (!__get_cpuid(1, &registers[0], &registers[1], &registers[2], &registers[3])) {
                return false;
            }
#    endif
            return (registers[2] & (1u << 9)) != 0;
        }

        // How a scaled entry's offset is counted: in pointer units, a shift when the pointer size is a power of 2.
        struct wide_scaling
        {
            std::uint32_t pointer_size;
            bool power_of_two{ std::has_single_bit(pointer_size) };
            int shift{ power_of_two ? std::countr_zero(pointer_size) : 0 };
        };

        // A scaled entry, the two lanes one at a time. A pointer size of 0 sends the block to the plain loop.
        QUILLFERN_SSSE3 QUILLFERN_COLD __m128i scale_wide(__m128i a_value, __m128i a_operand, const wide_rule& a_rule,
            const wide_scaling& a_scaling) noexcept
        {
            alignas(16) std::uint64_t previous[2];
            alignas(16) std::uint64_t operands[2];
            _mm_store_si128(reinterpret_cast<__m128i*>(previous), a_value);
            _mm_store_si128(reinterpret_cast<__m128i*>(operands), a_operand);
            const auto id = (previous[0] & a_rule.keep[0]) + operands[0];
            std::uint64_t offset = 0;
            if (a_scaling.power_of_two) {
                offset = (((previous[1] >> a_scaling.shift) & a_rule.keep[1]) + operands[1]) << a_scaling.shift;
            } else if (a_scaling.pointer_size != 0) {
                offset = ((previous[1] / a_scaling.pointer_size & a_rule.keep[1]) + operands[1]) *
                         a_scaling.pointer_size;
            }
            return _mm_set_epi64x(static_cast<long long>(offset), static_cast<long long>(id));
        }

        // Decodes whole blocks from the start of a_entries for as long as a block and every byte it may read lie
        // inside the entries, and returns how far it came: the plain loop decodes the rest. A failure found
        // while decoding a block again is returned as the plain loop reports it.
        QUILLFERN_SSSE3 entries_read decode_wide(std::span<const std::uint8_t> a_entries, std::uint32_t a_pointer_size,
            std::span<id_offset> a_out, decode_state& a_state, const wide_rule* a_rules) noexcept
        {
            entries_read out;
            const auto* const begin = a_entries.data();
            auto* const slots = a_out.data();
            std::size_t at = 0;  // bytes decoded
            std::size_t i = 0;   // entries decoded
            const wide_scaling scaling{ a_pointer_size };

            // The length of the entry starting at a byte, by the byte's two nibbles: 1 + operand sizes.
            const __m128i id_lengths = _mm_setr_epi8(9, 1, 2, 2, 3, 3, 3, 5, 9, 1, 2, 2, 3, 3, 3, 5);
            const __m128i offset_sizes = _mm_setr_epi8(8, 0, 1, 1, 2, 2, 2, 4, 8, 0, 1, 1, 2, 2, 2, 4);
            const __m128i low_nibble = _mm_set1_epi8(0x0F);
            const __m128i offset_code = _mm_set1_epi8(0x07);
            const __m128i lane_bytes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
            // For an entry starting at byte r of the window: its length, and its length with the next entry's.
            // The lengths go on 32 bytes past the window, for the entries that follow its last ones.
            alignas(16) std::uint8_t lengths[wide_window + 32];
            alignas(16) std::uint8_t two_lengths[wide_window];

            __m128i value = _mm_set_epi64x(static_cast<long long>(a_state.prev_offset),
                static_cast<long long>(a_state.prev_id));
            std::uint64_t descents = a_state.descents;

            while (a_out.size() - i >= wide_block) {
                const auto left = a_entries.size() - at;
                const auto window = left < 32 ? 0 : std::min(wide_window, left - 32) & ~std::size_t{ 15 };
                if (window < wide_block * longest_entry) {
                    break;
                }
                const auto* const bytes = begin + at;
                for (std::size_t r = 0; r < window + 32; r += 16) {
                    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + r));
                    _mm_store_si128(reinterpret_cast<__m128i*>(lengths + r),
                        _mm_add_epi8(_mm_shuffle_epi8(id_lengths, _mm_and_si128(b, low_nibble)),
                            _mm_shuffle_epi8(offset_sizes, _mm_and_si128(_mm_srli_epi16(b, 4), offset_code))));
                }
                // The entry after the one at byte r starts in r's 16 bytes or the 16 after them, so one shuffle
                // of each finds its length: all but after a 17-byte entry at the last of the 16, whose successor
                // starts 32 bytes on. Such an entry has ID code 0, so its block is decoded again by the plain
                // loop; the wrong sum, below two longest entries still, only ever steers a first look.
                for (std::size_t r = 0; r < window; r += 16) {
                    const __m128i here = _mm_load_si128(reinterpret_cast<const __m128i*>(lengths + r));
                    const __m128i after = _mm_load_si128(reinterpret_cast<const __m128i*>(lengths + r + 16));
                    const __m128i next = _mm_add_epi8(lane_bytes, here);
                    const __m128i beyond = _mm_cmpgt_epi8(next, _mm_set1_epi8(15));
                    const __m128i following = _mm_or_si128(_mm_andnot_si128(beyond, _mm_shuffle_epi8(here, next)),
                        _mm_and_si128(beyond, _mm_shuffle_epi8(after, next)));
                    _mm_store_si128(reinterpret_cast<__m128i*>(two_lengths + r), _mm_add_epi8(here, following));
                }

                // Entry k of a block starts at most k longest entries after the block's start (and a step of two
                // entries goes at most two), so with room for wide_block longest entries each read of a block (a
                // type byte and the 16 bytes after it) stays inside the window.
                std::size_t r = 0;
                while (r + wide_block * longest_entry <= window && a_out.size() - i >= wide_block) {
                    const std::size_t block_start = r;
                    const __m128i before = value;
                    std::uint32_t flags = 0;
                    std::size_t after_next = 0;
                    auto* const block_out = slots + i;
#    if defined(__clang__)
#        pragma unroll
#    elif defined(__GNUC__)
#        pragma GCC unroll 16
#    endif
                    for (std::size_t k = 0; k < wide_block; ++k) {
                        const auto& rule = a_rules[bytes[r]];
                        __m128i operand = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + r + 1));
                        operand = _mm_shuffle_epi8(operand,
                            _mm_load_si128(reinterpret_cast<const __m128i*>(rule.shuffle)));
                        operand = _mm_add_epi64(
                            _mm_xor_si128(operand, _mm_load_si128(reinterpret_cast<const __m128i*>(rule.negate))),
                            _mm_load_si128(reinterpret_cast<const __m128i*>(rule.plus)));
                        const __m128i kept = _mm_and_si128(value,
                            _mm_load_si128(reinterpret_cast<const __m128i*>(rule.keep)));
                        if (rule.flags == 0) [[likely]] {
                            value = _mm_add_epi64(kept, operand);
                        } else {
                            flags |= rule.flags;
                            value = (rule.flags & wide_scaled) != 0 ? scale_wide(value, operand, rule, scaling)
                                                                    : _mm_add_epi64(kept, operand);
                        }
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(block_out + k), value);
                        if (k % 2 == 0) {
                            after_next = r + two_lengths[r];
                            r += lengths[r];
                        } else {
                            r = after_next;
                        }
                    }

                    if ((flags & wide_exact) != 0 || (a_pointer_size == 0 && (flags & wide_scaled) != 0)) [[unlikely]] {
                        alignas(16) std::uint64_t previous[2];
                        _mm_store_si128(reinterpret_cast<__m128i*>(previous), before);
                        decode_state state{ previous[0], previous[1], descents };
                        r = block_start;
                        for (std::size_t k = 0; k < wide_block; ++k) {
                            const auto length = decode_one<false>(bytes + r, 0, a_pointer_size, state, block_out[k],
                                out.result);
                            if (length == 0) {
                                out.decoded = i + k;
                                out.consumed = at + r;
                                out.ascending = state.descents == 0;
                                a_state = state;
                                return out;
                            }
                            r += length;
                        }
                        value = _mm_set_epi64x(static_cast<long long>(state.prev_offset),
                            static_cast<long long>(state.prev_id));
                        descents = state.descents;
                    } else {
                        const auto first = static_cast<std::uint64_t>(_mm_cvtsi128_si64(before));
                        const auto last = static_cast<std::uint64_t>(_mm_cvtsi128_si64(value));
                        descents += last < first ? 1 : 0;
                    }
                    i += wide_block;
                }
                at += r;
            }

            alignas(16) std::uint64_t previous[2];
            _mm_store_si128(reinterpret_cast<__m128i*>(previous), value);
            a_state = { previous[0], previous[1], descents };
            out.decoded = i;
            out.consumed = at;
            out.ascending = descents == 0;
            return out;
        }
#endif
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

    // One copy of the plain loop serves both: decode_entries calls it, for the last entries, rather than have its own.
    QUILLFERN_NOINLINE entries_read decode_entries_portable(std::span<const std::uint8_t> a_entries,
        std::uint32_t a_pointer_size, std::span<id_offset> a_out, decode_state& a_state) noexcept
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

    entries_read decode_entries(std::span<const std::uint8_t> a_entries, std::uint32_t a_pointer_size,
        std::span<id_offset> a_out, decode_state& a_state) noexcept
    {
        auto state = a_state;
        entries_read head;
#ifdef QUILLFERN_WIDE_DECODER
        // Asked once, and the rules made once with the answer: under a hypervisor the question leaves the guest.
        static const wide_rule* const rules = has_ssse3() ? make_wide_rules() : nullptr;
        if (rules) {
            head = decode_wide(a_entries, a_pointer_size, a_out, state, rules);
            if (head.result != status::ok) {
                a_state = state;
                return head;
            }
        }
#endif
        auto rest = decode_entries_portable(a_entries.subspan(head.consumed), a_pointer_size,
            a_out.subspan(head.decoded), state);
        rest.decoded += head.decoded;
        rest.consumed += head.consumed;
        a_state = state;
        return rest;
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
