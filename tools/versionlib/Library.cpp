#include "Library.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "REL/AddressLibraryTexts.h"

namespace versionlib
{
    namespace database = REL::database;

    namespace
    {
        // The plug-in's message for every read failure begins like this; the rest of it speaks of the running
        // game, which the inspector does not have, so the line ends with what exactly is wrong instead.
        std::string make_unreadable(std::string_view a_path, std::string_view a_detail)
        {
            return fmt::format("{} ({})", database::text_line(database::make_unreadable_text(a_path, {}, {}), 0),
                a_detail);
        }

        Loaded fail(std::string a_message)
        {
            Loaded out;
            out.failure = std::move(a_message);
            return out;
        }

        // Owns a C stream; closes it on every path.
        struct FileCloser
        {
            void operator()(std::FILE* a_file) const noexcept { std::fclose(a_file); }
        };
    }

    Loaded inspect_bytes(std::span<const std::uint8_t> a_bytes, std::string_view a_path)
    {
        const auto header = database::read_header(a_bytes);
        switch (header.result) {
        case database::status::ok:
            break;
        case database::status::bad_format: {
            const auto text = database::make_unsupported_format_text(header.format);
            return fail(fmt::format("{} ({})", database::text_line(text, 0), database::text_line(text, 1)));
        }
        default:
            return fail(make_unreadable(a_path,
                fmt::format("the file ends inside its header, after {} bytes", a_bytes.size())));
        }

        const std::optional<REL::database::header_t> whole_header = header.header;
        const auto fail_after_header = [&](std::string a_message) {
            auto out = fail(std::move(a_message));
            out.header = whole_header;
            return out;
        };

        const auto rest = a_bytes.subspan(header.entries_offset);
        const auto count = header.header.address_count;
        // Every entry takes at least one byte, so a count beyond the remaining bytes is a lie: refuse it
        // before allocating anything for it.
        if (!database::count_fits(header.header, rest.size())) {
            return fail_after_header(make_unreadable(a_path,
                fmt::format("the header claims {} entries, but only {} bytes follow it", count, rest.size())));
        }

        Library library;
        library.path = std::string(a_path);
        library.name = parse_file_name(a_path);
        library.file_size = a_bytes.size();
        library.header = header.header;
        library.entries_begin = header.entries_offset;
        library.storage_.reset(new id_offset[count ? count : 1]);  // left uninitialised: the decoder fills it
        library.count_ = count;

        const auto decoded = database::decode_entries(rest, header.header.pointer_size, library.entries());
        const auto bad_at = header.entries_offset + decoded.consumed;
        switch (decoded.result) {
        case database::status::ok:
            break;
        case database::status::unhandled_type:
            return fail_after_header(fmt::format("{} (entry index {}: type byte 0x{:02X} at byte {})",
                database::text_line(database::make_unhandled_type_text(), 0), decoded.decoded, a_bytes[bad_at],
                bad_at));
        case database::status::zero_pointer_size:
            return fail_after_header(fmt::format("{} (type byte 0x{:02X} at byte {})",
                database::text_line(database::make_zero_pointer_size_text(decoded.decoded, a_path), 0), a_bytes[bad_at],
                bad_at));
        default:
            return fail_after_header(
                make_unreadable(a_path, fmt::format("the file ends inside entry index {} of {}, at byte {}",
                                            decoded.decoded, count, a_bytes.size())));
        }

        library.entries_end = bad_at;
        library.ascending = decoded.ascending;
        if (!library.ascending) {
            const auto entries = library.entries();
            for (std::size_t i = 1; i < entries.size(); ++i) {
                if (entries[i].id < entries[i - 1].id) {
                    library.first_descent = i;
                    break;
                }
            }
        }
        library.sorted = library.ascending;

        Loaded out;
        out.library = std::move(library);
        out.header = whole_header;
        return out;
    }

    Loaded load_library(const std::string& a_path)
    {
        const std::filesystem::path path(a_path);
        std::error_code ec;
        const auto state = std::filesystem::status(path, ec);
        if (!std::filesystem::exists(state)) {
            return fail(fmt::format("{}{}", database::text_line(database::make_missing_file_text(a_path), 0), a_path));
        }
        if (!std::filesystem::is_regular_file(state)) {
            return fail(fmt::format("failed to open address library file: {} (not a regular file)", a_path));
        }

        errno = 0;
        const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(a_path.c_str(), "rb"));
        if (!file) {
            return fail(fmt::format("failed to open address library file: {} ({})", a_path,
                std::error_code(errno, std::generic_category()).message()));
        }

        // Read to the end rather than trusting a size taken beforehand: the file may change meanwhile. One spare
        // byte lets the first read see the end without growing the buffer.
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::filesystem::file_size(path, ec)) + 1);
        std::size_t size = 0;
        for (;;) {
            if (size == bytes.size()) {
                bytes.resize(bytes.size() + 64 * 1024);
            }
            size += std::fread(bytes.data() + size, 1, bytes.size() - size, file.get());
            if (size < bytes.size()) {
                break;
            }
        }
        if (std::ferror(file.get())) {
            return fail(make_unreadable(a_path, "the file cannot be read"));
        }
        return inspect_bytes(std::span(bytes.data(), size), a_path);
    }

    void sort_by_id(Library& a_library)
    {
        if (!a_library.sorted) {
            const auto entries = a_library.entries();
            std::stable_sort(entries.begin(), entries.end(),
                [](const id_offset& a_lhs, const id_offset& a_rhs) { return a_lhs.id < a_rhs.id; });
            a_library.sorted = true;
        }
    }

    const id_offset* find_entry(Library& a_library, std::uint64_t a_id)
    {
        sort_by_id(a_library);
        return database::find_id(a_library.entries(), a_id);
    }

    std::size_t count_duplicates(Library& a_library)
    {
        sort_by_id(a_library);
        const auto entries = a_library.entries();
        std::size_t duplicates = 0;
        for (std::size_t i = 1; i < entries.size(); ++i) {
            duplicates += entries[i].id == entries[i - 1].id ? 1 : 0;
        }
        return duplicates;
    }

    std::string make_version_mismatch(std::string_view a_path, const REL::Version& a_header_version)
    {
        const auto name = parse_file_name(a_path);
        if (!name || name->version == a_header_version) {
            return {};
        }
        const auto text = database::make_version_mismatch_text(a_header_version);
        return fmt::format("{}. {} (the file name is for {})", database::text_line(text, 0),
            database::text_line(text, 1), name->version);
    }
}
