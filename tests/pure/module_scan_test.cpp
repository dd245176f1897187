/*
 * Builds PE header images in memory and checks two parsers against tables of expected results: the
 * section table scan and the reader of product version text. Rows of Section go through
 * make_headers into raw bytes, scan_section_table reads those bytes together with kBase, and seg
 * builds the expected slot from the same base. No module is loaded, so kBase enters only into
 * address arithmetic. The tests share constants and helpers but no mutable state, so they run in
 * any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "REL/Segment.h"
#include "REL/detail/ProductVersion.h"

namespace
{
    using REL::Segment;

    // These are the memory access bits of a section header's flags field. They are ORed together
    // in the rows below, and the first two decide which of the two .text slots a section fills.
    constexpr std::uint32_t X = 0x2000'0000;  // executable
    constexpr std::uint32_t W = 0x8000'0000;  // writable
    constexpr std::uint32_t R = 0x4000'0000;  // readable
    // The base lies above 4 GiB, so a section address computed in 32 bits would lose its top bit
    // and fail the comparisons.
    constexpr std::uintptr_t kBase = 0x1'4000'0000;

    struct Section
    {
        // The header field holds 8 bytes: a longer name is cut there, and one of exactly 8, such
        // as ".textbss", is stored without a terminating zero.
        const char* name;
        // Relative to the module base, as in the header itself; seg adds kBase for the expected
        // value.
        std::uint32_t address;
        std::uint32_t size;
        std::uint32_t flags;
    };

    // PE headers as the loader maps them: DOS stub pointing at the NT headers, file header with the section
    // count and optional header size, then the section table.
    std::vector<std::uint8_t> make_headers(const std::vector<Section>& a_sections, std::uint16_t a_optional = 240)
    {
        const std::uint32_t nt = 0x80;
        // 24 is the 4-byte signature plus the 20-byte file header, and each section header takes
        // 40 bytes. Two sections with the default optional header give 128 + 24 + 240 + 80 = 472
        // bytes. Everything not written below stays zero.
        std::vector<std::uint8_t> image(nt + 24 + a_optional + a_sections.size() * 40, 0);
        // The argument's type sets how many bytes are written, so each field's value must be
        // passed at the field's exact width; a plain int for the section count would also
        // overwrite the two bytes after it.
        auto put = [&](std::size_t a_at, auto a_value) { std::memcpy(&image[a_at], &a_value, sizeof(a_value)); };
        put(0x3C, nt);
        put(nt, std::uint32_t{ 0x4550 });  // "PE\0\0"
        put(nt + 6, static_cast<std::uint16_t>(a_sections.size()));
        put(nt + 20, a_optional);
        // The table has no fixed place: it starts where the optional header ends, here at 128 + 24
        // + 240 = 392 by default.
        auto at = nt + 24 + a_optional;
        for (const auto& s : a_sections) {
            // The zero-filled image supplies the padding after a short name.
            std::memcpy(&image[at], s.name, std::min<std::size_t>(std::strlen(s.name), 8));
            put(at + 8, s.size);
            put(at + 12, s.address);
            put(at + 36, s.flags);
            at += 40;
        }
        return image;
    }

    Segment seg(std::uint32_t a_address, std::uint32_t a_size) { return Segment{ kBase, kBase + a_address, a_size }; }

    TEST(SectionScan, FillsEachSlotFromItsSection)
    {
        // Eight sections, the most that the scan examines, so .reloc takes the last place without
        // filling a slot checked here.
        const auto headers = make_headers({
            { ".text", 0x1000, 0x5000, X | R },
            { ".rdata", 0x6000, 0x300, R },
            { ".data", 0x7000, 0x400, R | W },
            { ".pdata", 0x8000, 0x50, R },
            { ".tls", 0x9000, 0x10, R | W },
            { ".idata", 0xA000, 0x60, R },
            { ".gfids", 0xB000, 0x70, R },
            { ".reloc", 0xC000, 0x80, R },
        });
        const auto segments = REL::detail::scan_section_table(headers, kBase);
        EXPECT_EQ(segments[Segment::text_exec], seg(0x1000, 0x5000));
        EXPECT_EQ(segments[Segment::rdata], seg(0x6000, 0x300));
        EXPECT_EQ(segments[Segment::data], seg(0x7000, 0x400));
        EXPECT_EQ(segments[Segment::pdata], seg(0x8000, 0x50));
        EXPECT_EQ(segments[Segment::tls], seg(0x9000, 0x10));
        EXPECT_EQ(segments[Segment::idata], seg(0xA000, 0x60));
        EXPECT_EQ(segments[Segment::gfids], seg(0xB000, 0x70));
        // A slot that no section matched stays a default Segment.
        EXPECT_EQ(segments[Segment::text_write], Segment{});
        // The offset is the distance from the base, 0x1'4000'1000 - 0x1'4000'0000, not the
        // absolute address.
        EXPECT_EQ(segments[Segment::text_exec].offset(), 0x1000u);
        EXPECT_EQ(segments[Segment::text_exec].base(), kBase);
    }

    TEST(SectionScan, SlotRulesAndLimits)
    {
        struct Case
        {
            // Names the rule in the failure message, since all rows share the same three
            // expectations. Names match by their beginning, which is why ".textbss" counts as
            // .text while ".tex" does not, and a later match overwrites an earlier one.
            const char* what;
            std::vector<Section> sections;
            Segment text_exec;
            Segment text_write;
            Segment gfids;
        };
        // clang-format off
        const Case cases[] = {
            { "an executable .textbss after .text replaces it",
                { { ".text", 0x1000, 0x100, X | R }, { ".textbss", 0x2000, 0x200, X | R | W } },
                seg(0x2000, 0x200), {}, {} },
            { "executable and writable .text fills only text_exec",
                { { ".text", 0x1000, 0x100, X | W } }, seg(0x1000, 0x100), {}, {} },
            { "writable, not executable .text fills text_write",
                { { ".text", 0x3000, 0x100, W } }, {}, seg(0x3000, 0x100), {} },
            { ".text with neither flag fills nothing",
                { { ".text", 0x1000, 0x100, R } }, {}, {}, {} },
            { "the ninth section is never examined",
                { { ".a", 0, 0, 0 }, { ".b", 0, 0, 0 }, { ".c", 0, 0, 0 }, { ".d", 0, 0, 0 }, { ".e", 0, 0, 0 },
                    { ".f", 0, 0, 0 }, { ".g", 0, 0, 0 }, { ".gfids", 0x8000, 8, R }, { ".text", 0x9000, 9, X } },
                {}, {}, seg(0x8000, 8) },
            { "a name shorter than the slot's does not match",
                { { ".tex", 0x1000, 0x100, X }, { ".gfid", 0x2000, 1, R } }, {}, {}, {} },
        };
        // clang-format on
        for (const auto& c : cases) {
            const auto segments = REL::detail::scan_section_table(make_headers(c.sections), kBase);
            EXPECT_EQ(segments[Segment::text_exec], c.text_exec) << c.what;
            EXPECT_EQ(segments[Segment::text_write], c.text_write) << c.what;
            EXPECT_EQ(segments[Segment::gfids], c.gfids) << c.what;
        }
    }

    TEST(SectionScan, OptionalHeaderSizePlacesTheTableAndShortHeadersAreNotOverread)
    {
        // With 0x300 bytes of optional header the table starts at 128 + 24 + 768 = 920. A scan
        // that assumed the usual 240 would look at offset 392 and find only zeros.
        const auto wide = make_headers({ { ".data", 0x4000, 0x10, R } }, 0x300);
        EXPECT_EQ(REL::detail::scan_section_table(wide, kBase)[Segment::data], seg(0x4000, 0x10));

        // The image is 472 bytes long and the second section header occupies bytes 432 to 471, so
        // dropping 10 bytes leaves the first header whole and the second incomplete.
        const auto image = make_headers({ { ".text", 0x1000, 0x10, X }, { ".data", 0x4000, 0x10, R } });
        // cut inside the second section header: the first still counts, the second is not read
        const auto cut = REL::detail::scan_section_table(std::span(image).first(image.size() - 10), kBase);
        EXPECT_EQ(cut[Segment::text_exec], seg(0x1000, 0x10));
        EXPECT_EQ(cut[Segment::data], Segment{});
        // Each size stops the scan at a different step: no bytes at all, just before the NT header
        // offset at 0x3C, just after that offset while the place it names is missing, and just
        // before the section count at 0x86.
        for (std::size_t size : { 0u, 0x3Cu, 0x40u, 0x86u }) {
            EXPECT_EQ(REL::detail::scan_section_table(std::span(image).first(size), kBase), REL::Segments{}) << size;
        }
    }

    TEST(ProductVersionText, ReadsUpToFourFields)
    {
        using status = REL::detail::ProductVersionRead::status;
        struct Case
        {
            const wchar_t* text;
            status result;
            REL::Version version;
            // Zero-based index of the field that stopped the parse. It is compared only for
            // failures, so the 0 in the successful rows has no meaning.
            std::size_t field;
        };
        // Fields are range-checked as 32-bit signed numbers and only then cut to 16 bits: 70000
        // becomes 70000 - 65536 = 4464 and 2147483647 becomes 0xFFFF, but 2147483648 is an
        // overflow. Text ending right after a dot adds no field, whereas a blank after the dot
        // begins one that has no digits.
        const Case cases[] = {
            { L"1.14.70.0", status::ok, { 1, 14, 70, 0 }, 0 },
            { L"1.14.70", status::ok, { 1, 14, 70, 0 }, 0 },
            { L"1.2", status::ok, { 1, 2, 0, 0 }, 0 },
            { L"7", status::ok, { 7, 0, 0, 0 }, 0 },
            { L"1.2.3.4.5", status::ok, { 1, 2, 3, 4 }, 0 },
            { L"1.2.3.4.junk", status::ok, { 1, 2, 3, 4 }, 0 },     // fields after the fourth are not read
            { L"1.70000.0.0", status::ok, { 1, 4464, 0, 0 }, 0 },   // truncated to 16 bits
            { L" 1.+2. 3.4 beta", status::ok, { 1, 2, 3, 4 }, 0 },  // strtol's white space, sign and stop
            { L"1.-1.0.0", status::ok, { 1, 65535, 0, 0 }, 0 },
            { L"1.2.", status::ok, { 1, 2, 0, 0 }, 0 },  // the text ends before a third field begins
            { L"", status::no_digits, {}, 0 },
            { L"beta", status::no_digits, {}, 0 },
            { L"1..3", status::no_digits, {}, 1 },
            { L"1.2.x", status::no_digits, {}, 2 },
            { L"1.2.3. ", status::no_digits, {}, 3 },
            { L"1.-", status::no_digits, {}, 1 },
            { L"2147483647.0", status::ok, { 0xFFFF, 0, 0, 0 }, 0 },
            { L"1.2147483648", status::overflow, {}, 1 },
            { L"-2147483648", status::ok, { 0, 0, 0, 0 }, 0 },
            { L"-2147483649", status::overflow, {}, 0 },
            { L"99999999999999999999999", status::overflow, {}, 0 },
        };
        for (const auto& c : cases) {
            const auto read = REL::detail::parse_product_version(c.text);
            EXPECT_EQ(read.result, c.result) << testing::PrintToString(std::wstring(c.text));
            // A failed read promises no version, only where it failed, so each outcome has its own
            // check.
            if (c.result == status::ok) {
                EXPECT_EQ(read.version, c.version) << testing::PrintToString(std::wstring(c.text));
            } else {
                EXPECT_EQ(read.field, c.field) << testing::PrintToString(std::wstring(c.text));
            }
        }
    }
}
