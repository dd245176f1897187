/*
 * Writes the address library file for the sandbox's build, either sound or spoiled in one chosen
 * way. A table of IDs and offsets is built first, mixing fillers with the game's routines, and the
 * options' extra entries are merged into it. A single switch then changes the header's spec, the
 * order of the table or the encoded bytes, and whatever comes out is written below the current
 * folder. The Steam edition's DLL is loaded separately, from the folder of the executable.
 */
#include "AddressLibrary.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include <windows.h>

#include "Game.h"
#include "KindNames.h"
#include "Output.h"
#include "REL/Version.h"
#include "addresslib/Writer.h"

namespace sandbox
{
    namespace
    {
        // The build the sandbox's version resource names.
        constexpr REL::Version kBuild{ SANDBOX_GAME_VERSION_PARTS };

        // The one table serves both directions: parsing and listing read the names from it, and
        // the closing message of write_address_library turns a kind back into its name. A new
        // LibraryKind needs a row here or it cannot be chosen by name.
        constexpr KindName<LibraryKind> kKinds[]{
            { "valid", LibraryKind::valid },
            { "missing", LibraryKind::missing },
            { "bad-format", LibraryKind::bad_format },
            { "mismatch", LibraryKind::mismatch },
            { "truncated-header", LibraryKind::truncated_header },
            { "truncated-entries", LibraryKind::truncated_entries },
            { "bad-type", LibraryKind::bad_type },
            { "lying-count", LibraryKind::lying_count },
            { "zero-pointer-size", LibraryKind::zero_pointer_size },
            { "long-name", LibraryKind::long_name },
            { "descending", LibraryKind::descending },
            { "without-lookup-ids", LibraryKind::without_lookup_ids },
            { "without-routine-id", LibraryKind::without_routine_id },
        };

        std::filesystem::path own_folder()
        {
            // Windows paths stop at 32,767 characters, so the buffer holds the longest one and its
            // terminator. The call returns the length without the terminator, and the resize cuts
            // the padding off; left in, the NULs would become part of the path.
            std::wstring path(32'768, L'\0');
            const auto length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
            path.resize(length);
            return std::filesystem::path(path).parent_path();
        }

        // The game's five routines by their offsets in this image, among unrelated filler entries the way a
        // real library lists thousands or millions of other IDs, a_entries in all; a library for a new game
        // build may lack some routines.
        std::vector<REL::database::id_offset> make_game_table(std::size_t a_entries,
            std::initializer_list<std::uint64_t> a_lacking = {})
        {
            const auto routines = game::routine_offsets();
            auto table = addresslib::make_sample_table(a_entries, 17);
            // No filler may carry a routine's ID: the lookup would find the filler's offset.
            std::erase_if(table, [&](const auto& a_entry) {
                return std::any_of(routines.begin(), routines.end(), [&](const auto& r) { return r.id == a_entry.id; });
            });
            // Leaves room for the routines: with 505 entries and five routines, at most 500
            // fillers stay. The comparison comes first because the unsigned subtraction would wrap
            // for a small a_entries, and the min keeps resize from growing the table with zeroed
            // entries.
            table.resize(a_entries > routines.size() ? std::min(table.size(), a_entries - routines.size()) : 0);
            for (const auto& routine : routines) {
                // Lacking routines are skipped after the room was reserved and are not replaced by
                // fillers, so a table without two of them has 503 entries where 505 were asked
                // for.
                if (std::find(a_lacking.begin(), a_lacking.end(), routine.id) == a_lacking.end()) {
                    table.push_back({ routine.id, routine.offset });
                }
            }
            // The routines were appended behind the fillers, so the ascending ID order has to be
            // restored here.
            std::sort(table.begin(), table.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
            return table;
        }
    }

    std::optional<LibraryKind> parse_library_kind(std::string_view a_name) { return find_kind(kKinds, a_name); }

    std::vector<std::string_view> library_kind_names() { return names_of(kKinds); }

    std::vector<REL::database::id_offset> own_table(std::uint32_t a_entries) { return make_game_table(a_entries); }

    bool prepare_edition(const LibraryOptions& a_options)
    {
        if (a_options.msstore) {
            return true;
        }
        const auto dll = own_folder() / L"steam_api64.dll";
        // The handle is not kept: nothing here frees the module, so it stays loaded for the life
        // of the process. The full path makes the loader take this copy instead of searching for
        // one.
        if (!::LoadLibraryW(dll.c_str())) {
            out("steam_api64.dll cannot be loaded from {} (error {})", to_utf8(dll.c_str()), ::GetLastError());
            return false;
        }
        return true;
    }

    bool write_address_library(LibraryKind a_kind, const LibraryOptions& a_options)
    {
        const auto path = std::filesystem::current_path() / L"Data" / L"SFSE" / L"Plugins" /
                          addresslib::file_name(kBuild, a_options.msstore);
        const auto name = to_utf8(path.filename().c_str());
        if (a_kind == LibraryKind::missing) {
            // With an error_code the call does not throw, and a file that is already absent is no
            // error.
            std::error_code ec;
            std::filesystem::remove(path, ec);
            out("address library {}: none", name);
            return true;
        }

        const auto entries = a_options.entries;
        auto table = a_kind == LibraryKind::without_lookup_ids
                         ? make_game_table(entries, { game::kInternStringID, game::kFindFormByFormIDID })
                     : a_kind == LibraryKind::without_routine_id
                         ? make_game_table(entries, { game::kGetReferencedObjectID })
                         : make_game_table(entries);
        // The extras go in before the switch, so the descending kind reverses them along with the
        // rest. They are appended unsorted, which is why the table is sorted again; an ID that is
        // already listed is not dropped.
        if (!a_options.extra.empty()) {
            table.insert(table.end(), a_options.extra.begin(), a_options.extra.end());
            std::sort(table.begin(), table.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
        }
        addresslib::FileSpec spec{ kBuild };
        std::vector<std::uint8_t> bytes;
        using addresslib::Damage;
        switch (a_kind) {
        case LibraryKind::bad_format:
            spec.format = 1;
            break;
        case LibraryKind::mismatch:
            // Only the version inside the header moves. The path was built from kBuild beforehand,
            // so the file still carries the name that belongs to the sandbox's build and the
            // disagreement lies within it.
            ++spec.version.patch;
            break;
        case LibraryKind::long_name:
            spec.name = std::string(64, 'Q');
            break;
        case LibraryKind::descending:
            std::reverse(table.begin(), table.end());
            break;
        case LibraryKind::truncated_header:
            // The damage kinds fill bytes themselves, from the same spec and table a sound file
            // would use; the kinds above only adjust the input and leave bytes empty.
            bytes = addresslib::make_damaged_file(spec, table, Damage::truncated_header);
            break;
        case LibraryKind::truncated_entries:
            bytes = addresslib::make_damaged_file(spec, table, Damage::truncated_entries);
            break;
        case LibraryKind::bad_type:
            bytes = addresslib::make_damaged_file(spec, table, Damage::bad_type_byte);
            break;
        case LibraryKind::lying_count:
            bytes = addresslib::make_damaged_file(spec, table, Damage::lying_count);
            break;
        case LibraryKind::zero_pointer_size:
            bytes = addresslib::make_damaged_file(spec, table, Damage::zero_pointer_size);
            break;
        default:
            break;
        }
        // Empty bytes mean that no damage branch ran, so the spec and table, adjusted or not, are
        // encoded in the regular way.
        if (bytes.empty()) {
            bytes = addresslib::make_file(spec, table);
        }
        if (!addresslib::write_file(path, bytes)) {
            out("address library {}: cannot be written", name);
            return false;
        }
        // The count is that of the table in memory, so a truncated or lying-count file is reported
        // with the entries it was made from.
        out("address library {}: {}, {} entries", name, name_of(kKinds, a_kind), table.size());
        return true;
    }
}
