/*
 * Words the loader's fatal reports, their context lines and its log warnings, so that the code
 * which detects a failure passes in only values. The functions keep no state and build their
 * strings from their arguments and a few constants. A damaged file gets two texts:
 * make_damaged_file_text wraps the detail from make_damage_text into a context line, while a
 * separate text serves as the report itself. text_line works the other way, cutting one line out
 * of a finished text.
 */
#include "REL/AddressLibraryTexts.h"

#include "common/detail/Format.h"

#include "REL/AddressLibraryNames.h"
#include "REL/detail/AddressLibraryFormat.h"

namespace REL::database
{
    std::string make_needed_file_text(const Version& a_game_version, Platform a_platform)
    {
        // IDDatabase::id2offset attaches this as context to the missing-id report, which by itself
        // names neither the game version nor the file. The path starts at the plug-ins folder,
        // without the current directory.
        return fmt::format("Game version {}, {} edition, needs the address library file {}\\{}", a_game_version,
            to_string(a_platform), plugins_folder, addresslib_file_name(a_game_version, a_platform));
    }

    std::string make_current_directory_failed_text(std::uint32_t a_error)
    {
        return fmt::format("Failed to obtain the current directory (error 0x{:08X}).", a_error);
    }

    std::string make_open_failed_text() { return "failed to open address library file"; }

    // Serves a file that cannot be read as well as one cut short or with too large a count, so the
    // wording stays general; for the damaged ones the context line carries the exact cause.
    std::string make_unreadable_text(std::string_view a_path, const Version& a_game_version,
        std::string_view a_platform)
    {
        return fmt::format("Failed to locate an appropriate address library with the path: {}\nThis means you are "
                           "either missing the address library for this specific version of the game or running "
                           "on unsupported platform.\nPlease continue to the mod page for address library to "
                           "download an appropriate version or platform. \nIf one is not available, then it is "
                           "likely that address library has not yet added support for this version of the game or "
                           "this platform.\nCurrent version: {}\nCurrent platform: {}",
            a_path, a_game_version, a_platform);
    }

    std::string make_missing_file_text(std::string_view a_path)
    {
        return fmt::format("Failed to find address library file: \n{}", a_path);
    }

    std::string make_unchecked_file_text(std::uint32_t a_error, std::string_view a_path)
    {
        return fmt::format("Failed to check for the address library file (error 0x{:08X}): \n{}", a_error, a_path);
    }

    std::string make_unsupported_format_text(std::uint32_t a_format)
    {
        // a_format is the number read from the file's header, format_version the one this code was
        // built with; showing both tells the reader which side differs.
        return fmt::format(
            "Unsupported address library format: {}\nCompiled IDDatabase version: {}\nThis means this script "
            "extender plugin is incompatible with the address library available for this version of the game, "
            "and thus does not support it.",
            a_format, format_version);
    }

    std::string make_version_mismatch_text(const Version& a_read_in)
    {
        return fmt::format("Address library version mismatch.\nRead-in: {}", a_read_in);
    }

    std::string make_map_name_failed_text() { return "Failed to generate memory map name."; }

    std::string make_mapping_failed_text() { return "failed to create shared mapping"; }

    std::string make_unhandled_type_text() { return "unhandled type"; }

    namespace
    {
        // Shared by the fatal report and the damage detail, so both describe the fault in the same
        // words. a_entry is a zero-based index, as it equals the number of entries decoded before
        // it.
        std::string make_scaled_entry_words(std::uint64_t a_entry)
        {
            return fmt::format("entry {} has a scaled offset, but the pointer size is 0", a_entry);
        }
    }

    std::string make_zero_pointer_size_text(std::uint64_t a_entry, std::string_view a_path)
    {
        return fmt::format("Damaged address library: {}.\nPath: {}", make_scaled_entry_words(a_entry), a_path);
    }

    std::string make_type_byte_text(std::uint8_t a_type, std::uint64_t a_at)
    {
        // a_at counts from the start of the file, not from the first entry: with entries starting
        // at byte 40 and 10 bytes of them consumed, it is 50. The type is in hex and the position
        // in decimal.
        return fmt::format("type byte 0x{:02X} at byte {}", a_type, a_at);
    }

    std::string make_damage_text(const damage_t& a_damage)
    {
        // The kind decides which fields of the damage are read, so a caller need fill in only
        // those its case prints.
        switch (a_damage.kind) {
        case status::count_exceeds_file:
            return fmt::format("the header claims {} entries, but only {} bytes follow it", a_damage.count,
                a_damage.after_header);
        case status::unhandled_type:
            return fmt::format("{} (entry index {}: {})", make_unhandled_type_text(), a_damage.entry,
                make_type_byte_text(a_damage.type, a_damage.at));
        case status::zero_pointer_size:
            return fmt::format("{} ({})", make_scaled_entry_words(a_damage.entry),
                make_type_byte_text(a_damage.type, a_damage.at));
        default:
            // Damage inside the header has no entry to name, and this flag is tested only here, so
            // it must come with a kind that none of the cases above handles.
            if (a_damage.in_header) {
                return fmt::format("the file ends inside its header, after {} bytes", a_damage.file_size);
            }
            // The data ran out, so the file size is also the place where reading stopped. With 417
            // entries decoded out of 1000 in a file of 5000 bytes, this says entry index 417 of
            // 1000, at byte 5000.
            return fmt::format("the file ends inside entry index {} of {}, at byte {}", a_damage.entry, a_damage.count,
                a_damage.file_size);
        }
    }

    std::string make_damaged_file_text(std::string_view a_path, const damage_t& a_damage)
    {
        return fmt::format("Address library {} is damaged: {}", a_path, make_damage_text(a_damage));
    }

    std::string make_lock_timeout_text(std::uint32_t a_seconds, std::string_view a_lock_name,
        std::string_view a_table_name)
    {
        // Whole seconds are expected: the caller divides its milliseconds by 1000, so a timeout of
        // 1500 ms is reported as 1.
        return fmt::format("Timed out after {} seconds waiting for the lock \"{}\" of the shared address table "
                           "\"{}\": another process holds it while it makes the table.",
            a_seconds, a_lock_name, a_table_name);
    }

    std::string make_lock_failed_text(std::string_view a_lock_name, std::uint32_t a_error)
    {
        return fmt::format("Failed to take the lock \"{}\" of the shared address table (error 0x{:08X}).", a_lock_name,
            a_error);
    }

    std::string make_unfinished_table_text(std::string_view a_table_name, std::string_view a_reason)
    {
        return fmt::format("The shared address table \"{}\" was left unfinished by a process that ended while "
                           "making it: {}.",
            a_table_name, a_reason);
    }

    std::string make_foreign_table_text(std::string_view a_table_name, std::string_view a_own_name)
    {
        return fmt::format("The shared address table \"{}\" was made from another address library file or left "
                           "unfinished; this plug-in leaves it as it is and loads its own file into the table \"{}\".",
            a_table_name, a_own_name);
    }

    std::string make_unshared_table_text(std::string_view a_own_name)
    {
        return fmt::format("The address table \"{}\" was made from another address library file or left "
                           "unfinished too; this plug-in loads its own file into a table of its own that no other "
                           "plug-in opens.",
            a_own_name);
    }

    std::string make_missing_id_text(std::uint64_t a_id)
    {
        return fmt::format(
            "Failed to find the id within the address library: {}\nCompiled IDDatabase version: {}\nThis means "
            "this script extender plugin is incompatible with the address library for this version of the "
            "game, and thus does not support it.",
            a_id, format_version);
    }

    // Returns line a_index, counted from 0, without its newline and without one closing full stop.
    // From "One.\nTwo." index 1 gives "Two" and index 2 an empty view, which is also what an empty
    // line gives. The result points into a_text, so it must not outlive the characters behind it.
    std::string_view text_line(std::string_view a_text, std::size_t a_index) noexcept
    {
        for (; a_index > 0; --a_index) {
            const auto end = a_text.find('\n');
            if (end == std::string_view::npos) {
                return {};
            }
            // A newline was found at end, so end + 1 is at most the length; a newline in last
            // place leaves an empty rest, not an overrun.
            a_text.remove_prefix(end + 1);
        }
        // On the last line find returns npos, and substr then takes all that remains. Starting at
        // 0 is valid even for an empty text, so substr cannot throw out of this noexcept function.
        auto line = a_text.substr(0, a_text.find('\n'));
        if (line.ends_with('.')) {
            line.remove_suffix(1);
        }
        return line;
    }
}
