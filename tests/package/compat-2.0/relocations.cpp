// ID resolution the 2.0 way: everything from "REL/ID.h" alone, which brought the database and its file, the
// relocations, the module, its platform and its version.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include <fmt/format.h>

#include "Compat.h"
#include "REL/ID.h"
#include "REL/ProductVersion.h"
#include "SFSE/Diagnostics.h"
#include "SFSE/Logger.h"

namespace
{
    // Must be an ID that the running game's address library lists, since LogTheGame treats a
    // failed lookup as fatal.
    constexpr std::uint64_t kGetReferencedObjectID = 109296;

    using GetReferencedObject_t = void* (*)(const char*);
    // One ID in two forms: this one carries the function's type and can be called, the next has no
    // type and serves for its address. Both are namespace-scope objects, constructed before
    // SFSEPlugin_Load runs.
    REL::Relocation<GetReferencedObject_t> GetReferencedObject{ REL::ID(kGetReferencedObjectID) };
    REL::Relocation<> GetReferencedObjectAddress_{ REL::ID(kGetReferencedObjectID) };
}

namespace Compat
{
    std::uintptr_t GetReferencedObjectAddress() { return GetReferencedObjectAddress_.address(); }

    // Checks the module, the version parser, the library file and the ID lookup in turn. Each
    // later step uses values the earlier ones vouched for, such as the module's base and version.
    void LogTheGame()
    {
        const REL::Module& module = REL::Module::get();
        const REL::Version version = module.version();
        const REL::Segment text = module.segment(REL::Segment::text_exec);
        const REL::Platform platform = REL::detect_platform();
        SFSE::log::info("game {} ({}), {}, text at 0x{:X} of {} bytes", version, version.string("-"),
            REL::to_string(platform), text.address(), text.size());
        // Packing and unpacking the version must give it back unchanged, and the module must list
        // exactly Segment::total sections.
        if (module.base() == 0 || module.path().empty() || module.segments().size() != REL::Segment::total ||
            REL::Version::unpack(version.pack()) != version) {
            SFSE::report_fatal("the game module is not what 2.0 described");
        }
        // A literal is parsed here, so the expected parts 1, 14, 70 and 0 hold whichever game
        // version is running.
        const auto read = REL::detail::parse_product_version(L"1.14.70.0");
        if (read.result != REL::detail::ProductVersionRead::status::ok ||
            read.version != REL::Version{ 1, 14, 70, 0 }) {
            SFSE::report_fatal(fmt::format("\"1.14.70.0\" reads as {}", read.version));
        }

        REL::IDDatabase& database = REL::IDDatabase::get();
        const std::wstring path = database.addresslib_filename();
        REL::database::istream_t file{ path };
        // The file has to be open and read in full before bytes() is parsed below.
        if (!file.is_open() || !file.read_all()) {
            SFSE::report_fatal("the address library cannot be read");
        }
        const REL::database::header_read header = REL::database::read_header(file.bytes());
        const REL::database::file_read whole = REL::database::read_file(file.bytes());
        // Comparing the header's version with the module's catches a library that belongs to
        // another game version, even if it parses without error.
        if (header.result != REL::database::status::ok || whole.result != REL::database::status::ok ||
            header.header.version != version || database.platform() != platform) {
            SFSE::report_fatal(fmt::format("the address library reads as {}", REL::database::to_string(whole.result)));
        }
        const std::span<const REL::database::id_offset> table = database.table();
        SFSE::log::info("address library {}: {} IDs, read whole: {} bytes, {} entries",
            std::filesystem::path(path).filename().string(), table.size(), file.bytes().size(), whole.entries.size());

        // Null when the table lacks the ID, so the test below checks the pointer before it reads
        // the offset.
        const auto* entry = REL::database::find_id(table, kGetReferencedObjectID);
        const std::uint64_t offset = database.id2offset(kGetReferencedObjectID);
        const std::uintptr_t address = GetReferencedObject.address();
        // Every route to the address has to agree: the table entry, id2offset, the free function,
        // a temporary ID and the relocation's own pointer. With a base of 0x140000000 and an
        // offset of 0x1000, each must lead to 0x140001000.
        if (!entry || entry->offset != offset || address != module.base() + offset ||
            address != REL::id_to_address(kGetReferencedObjectID) ||
            address != REL::ID(kGetReferencedObjectID).address() ||
            reinterpret_cast<std::uintptr_t>(GetReferencedObject.get()) != address ||
            GetReferencedObject.id() != kGetReferencedObjectID) {
            SFSE::report_fatal("GetReferencedObject resolves to two addresses");
        }
        SFSE::log::info("GetReferencedObject (ID {}) at 0x{:X}, offset 0x{:X}", kGetReferencedObjectID, address,
            offset);
    }
}
