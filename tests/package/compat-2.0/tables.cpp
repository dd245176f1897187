// The address library's format and the module's sections the 2.0 way: a library read by hand, as an author's
// own checks would read one.
#include <array>
#include <cstdint>
#include <span>

#include "Compat.h"
#include "REL/AddressLibraryFormat.h"
#include "REL/Segment.h"
#include "SFSE/Diagnostics.h"
#include "SFSE/Logger.h"

namespace Compat
{
    void ReadALibrary()
    {
        // Format 2, game 1.14.70.0, name "x", pointer size 8, two entries: ID 100 at 0x1000 (both 4-byte absolute
        // operands), then the next ID at the previous offset plus 0x10.
        constexpr std::array<std::uint8_t, 44> bytes{
            2, 0, 0, 0,                                        // format
            1, 0, 0, 0, 14, 0, 0, 0, 70, 0, 0, 0, 0, 0, 0, 0,  // version
            1, 0, 0, 0, 'x',                                   // name
            8, 0, 0, 0,                                        // pointer size
            2, 0, 0, 0,                                        // entries
            0x77, 100, 0, 0, 0, 0x00, 0x10, 0, 0,              // ID 100, offset 0x1000
            0x21, 0x10,                                        // ID 101, offset 0x1010
        };

        const REL::database::header_read header = REL::database::read_header(bytes);
        const REL::database::file_read read = REL::database::read_file(bytes);
        const REL::database::id_offset* second = REL::database::find_id(read.entries, 101);
        if (header.result != REL::database::status::ok || header.format != REL::database::format_version ||
            header.header.version != REL::Version{ 1, 14, 70, 0 } || header.header.pointer_size != 8 ||
            !REL::database::count_fits(header.header, bytes.size() - header.entries_offset) ||
            read.result != REL::database::status::ok || read.entries.size() != 2 || !second ||
            read.entries[0] != REL::database::id_offset{ 100, 0x1000 } ||
            REL::database::operand_size[static_cast<std::size_t>(REL::database::code::abs_u32)] != 4) {
            SFSE::report_fatal("a format 2 library does not read as 2.0 read it");
        }

        const REL::Segment text{ 0x1'4000'0000, 0x1'4000'1000, 0x200 };
        const REL::Segments none = REL::detail::scan_section_table(std::span<const std::uint8_t>{}, text.base());
        if (text.offset() != 0x1000 || none[REL::Segment::text_exec] != REL::Segment{}) {
            SFSE::report_fatal("the sections do not read as 2.0 read them");
        }
        SFSE::log::info("a library read by hand: {} entries, ID {} at offset 0x{:X}", read.entries.size(), second->id,
            second->offset);
    }
}
