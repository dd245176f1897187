#include "REL/IDDatabase.h"

#include <vector>

#include <windows.h>

#include "REL/AddressLibraryNames.h"
#include "REL/AddressLibraryTexts.h"
#include "REL/ID.h"
#include "REL/TableIdentity.h"
#include "common/Diagnostics.h"
#include "common/Log.h"
#include "common/Path.h"
#include "common/WideText.h"

namespace REL
{
    namespace
    {
        std::string printable_path(const std::wstring& a_path)
        {
            auto path = common::to_utf8(a_path);
            return path.empty() ? "<unknown filename>" : path;
        }

        [[noreturn]] void report_unreadable(const std::wstring& a_path, const Version& a_version, Platform a_platform,
            common::source_location a_loc = common::source_location::current())
        {
            SFSE::report_fatal(database::make_unreadable_text(printable_path(a_path), a_version, to_string(a_platform)),
                a_loc);
        }

        // The report of a damaged file, its text as it always was, after an error line that names the damage in
        // the inspector's words: the report alone cannot tell a damaged file from a missing one.
        [[noreturn]] void report_damaged(const std::wstring& a_path, const database::damage_t& a_damage,
            std::string_view a_message, common::source_location a_loc = common::source_location::current())
        {
            const SFSE::FatalContext context{ database::make_damaged_file_text(printable_path(a_path), a_damage),
                a_loc };
            SFSE::report_fatal(a_message, a_loc);
        }

        [[noreturn]] void report_damaged(const std::wstring& a_path, const database::damage_t& a_damage,
            const Version& a_version, Platform a_platform,
            common::source_location a_loc = common::source_location::current())
        {
            report_damaged(a_path, a_damage,
                database::make_unreadable_text(printable_path(a_path), a_version, to_string(a_platform)), a_loc);
        }

        std::wstring query_current_directory()
        {
            std::vector<wchar_t> buffer(MAX_PATH + 1);
            for (;;) {
                const auto length = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
                if (length == 0) {
                    SFSE::report_fatal(database::make_current_directory_failed_text(::GetLastError()));
                }
                // Too small a buffer gets the needed size, terminator included.
                if (length < buffer.size()) {
                    return std::wstring(buffer.data(), length);
                }
                buffer.resize(length + 1);
            }
        }

        // The start of the file read for its header: enough for any name of ordinary length.
        constexpr std::size_t header_read_bytes = 4096;

        // Decodes the entries into a fresh table, a chunk at a time while helpers touch its pages; every helper is
        // done when this returns, whatever the result.
        database::entries_read decode_into(std::span<const std::uint8_t> a_entries, std::uint32_t a_pointer_size,
            std::span<database::id_offset> a_table, database::page_toucher_t& a_toucher) noexcept
        {
            if (a_toucher.started() == 0) {
                return database::decode_entries(a_entries, a_pointer_size, a_table);
            }
            constexpr auto stretch = database::page_toucher_t::chunk_bytes / sizeof(database::id_offset);
            const auto result = database::decode_entries_in_stretches(a_entries, a_pointer_size, a_table, stretch,
                [&](std::size_t a_end) { a_toucher.reach(a_end * sizeof(database::id_offset)); });
            a_toucher.finish();
            return result;
        }
    }

    IDDatabase& IDDatabase::get()
    {
        static IDDatabase database;  // thread-safe one-time initialisation; unmaps at process exit
        if (!database.loaded_.load(std::memory_order_acquire)) {
            const std::scoped_lock guard{ database.lock_ };
            if (!database.loaded_.load(std::memory_order_relaxed)) {
                const auto version = Module::get().version();
                const auto path = database.addresslib_filename();
                database.load_file(path, version);
                database.path_ = path;
                database.loaded_.store(true, std::memory_order_release);
            }
        }
        return database;
    }

    IDDatabase::~IDDatabase() { release(); }

    void IDDatabase::release() noexcept
    {
        shared_.release();
        table_lock_.release();
        table_ = nullptr;
        count_ = 0;
    }

    std::wstring IDDatabase::addresslib_filename()
    {
        const auto version = Module::get().version();
        platform_ = detect_platform();
        const auto file = common::to_wide(
            fmt::format("{}\\{}", database::plugins_folder, database::addresslib_file_name(version, platform_)));
        const auto path = common::join_path(query_current_directory(), file);

        if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
            const auto error = ::GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
                SFSE::report_fatal(database::make_missing_file_text(common::to_utf8(path)));
            }
            SFSE::report_fatal(database::make_unchecked_file_text(error, common::to_utf8(path)));
        }
        return path;
    }

    bool IDDatabase::load_file(const std::wstring& a_path, const Version& a_version,
        const database::load_options& a_options)
    {
        options_ = a_options;
        database::istream_t in(a_path);
        const auto header = read_checked_header(in, a_version);
        const auto identity = database::make_table_identity(in.bytes(), in.file_size(), header.address_count);
        const auto table_name = database::shared_table_name(a_version, platform_);
        release();

        if (load_table(in, header, identity, table_name)) {
            return true;
        }
        // Another file's table holds the name: this file gets a table of its own, which plug-ins of the same
        // file share in turn, or, should that name be taken by another file's table too, one nobody else opens.
        const auto own_name = database::own_table_name(table_name, identity);
        SFSE::log::warn("{}", database::make_foreign_table_text(table_name, own_name));
        if (load_table(in, header, identity, own_name)) {
            return true;
        }
        SFSE::log::warn("{}", database::make_unshared_table_text(own_name));
        make_unshared(in, header, identity);
        return true;
    }

    bool IDDatabase::load_table(database::istream_t& a_in, const database::header_t& a_header,
        const database::table_identity& a_identity, const std::string& a_table_name)
    {
        const auto name = common::to_wide(a_table_name);
        if (name.empty()) {
            SFSE::report_fatal(database::make_map_name_failed_text());
        }
        if (attach_finished(name, a_identity)) {
            return true;
        }
        // Whoever creates the table holds the lock until it is filled and sorted, and everyone without the
        // mark takes it before opening the table, so a table opened here is finished, unless its maker ended
        // while making it.
        const auto taken = take_table_lock(a_table_name);
        const bool ours = make_or_adopt(a_in, a_header, a_identity, a_table_name, name, taken);
        table_lock_.unlock();
        return ours;
    }

    database::header_t IDDatabase::read_checked_header(database::istream_t& a_in, const Version& a_version)
    {
        if (!a_in.is_open()) {
            SFSE::report_fatal(database::make_open_failed_text());
        }
        // The header only: a plug-in that finds the table made reads none of the entries.
        if (!a_in.read_start(header_read_bytes)) {
            report_unreadable(a_in.path(), a_version, platform_);
        }
        auto header = database::read_header(a_in.bytes());
        if (header.result == database::status::short_read && !a_in.whole()) {
            // A name too long for the first read: the header goes on in the rest of the file.
            if (!a_in.map_all()) {
                report_unreadable(a_in.path(), a_version, platform_);
            }
            header = database::read_header(a_in.bytes());
        }
        if (header.result == database::status::bad_format) {
            SFSE::report_fatal(database::make_unsupported_format_text(header.format));
        }
        if (header.result != database::status::ok) {
            report_damaged(a_in.path(), { .in_header = true, .file_size = a_in.file_size() }, a_version, platform_);
        }
        a_in.seek(header.entries_offset);

        if (header.header.version != a_version) {
            SFSE::report_fatal(database::make_version_mismatch_text(header.header.version));
        }
        // A damaged count would ask the system for up to 64 GiB of shared memory: refuse it before any table
        // is opened.
        const auto after_header = a_in.file_size() - header.entries_offset;
        if (!database::count_fits(header.header, after_header)) {
            report_damaged(a_in.path(),
                { .kind = database::status::count_exceeds_file,
                    .count = header.header.address_count,
                    .after_header = after_header },
                a_version, platform_);
        }
        return header.header;
    }

    bool IDDatabase::attach_finished(const std::wstring& a_name, const database::table_identity& a_identity) noexcept
    {
        // A table that carries the finished mark of this file is complete, and stays so while it is mapped here.
        // Anything else is judged under the lock, where no maker is at work on it.
        if (shared_.open_existing(a_name) == database::shared_table_t::opened::existing &&
            shared_.match(a_identity) == database::shared_table_t::fit::finished) {
            table_ = shared_.data();
            count_ = a_identity.count;
            made_table_ = false;
            return true;
        }
        shared_.release();
        return false;
    }

    database::shared_table_lock_t::taken IDDatabase::take_table_lock(const std::string& a_table_name)
    {
        const auto lock_name = database::shared_table_lock_name(a_table_name);
        const auto timeout_ms = static_cast<std::uint32_t>(options_.lock_timeout.count());
        const auto taken = table_lock_.take(common::to_wide(lock_name), timeout_ms);
        if (taken == database::shared_table_lock_t::taken::timed_out) {
            release();
            SFSE::report_fatal(database::make_lock_timeout_text(timeout_ms / 1000, lock_name, a_table_name));
        }
        if (taken == database::shared_table_lock_t::taken::failed) {
            const auto error = table_lock_.error();
            release();
            SFSE::report_fatal(database::make_lock_failed_text(lock_name, error));
        }
        return taken;
    }

    bool IDDatabase::make_or_adopt(database::istream_t& a_in, const database::header_t& a_header,
        const database::table_identity& a_identity, const std::string& a_table_name, const std::wstring& a_name,
        database::shared_table_lock_t::taken a_taken)
    {
        const auto opened = shared_.open_or_create(a_name,
            std::uint64_t{ a_header.address_count } * sizeof(database::id_offset));
        if (opened == database::shared_table_t::opened::failed) {
            release();
            SFSE::report_fatal(database::make_mapping_failed_text());
        }
        if (opened == database::shared_table_t::opened::existing) {
            return adopt_existing(a_identity, a_table_name, a_taken);
        }
        make_table(a_in, a_header, a_identity);
        return true;
    }

    void IDDatabase::make_table(database::istream_t& a_in, const database::header_t& a_header,
        const database::table_identity& a_identity)
    {
        table_ = shared_.data();
        count_ = a_header.address_count;
        // Every helper is done when the unpacking returns: only then is the table marked.
        unpack_file(a_in, a_header);
        // The record goes last, with the mark: written first, its page, far from the entries, was the first the
        // table touched, and the fill took about a seventh longer.
        shared_.write_identity(a_identity);
        shared_.mark_finished();
        made_table_ = true;
    }

    void IDDatabase::make_unshared(database::istream_t& a_in, const database::header_t& a_header,
        const database::table_identity& a_identity)
    {
        const auto opened = shared_.open_or_create({},
            std::uint64_t{ a_header.address_count } * sizeof(database::id_offset));
        if (opened != database::shared_table_t::opened::created) {
            release();
            SFSE::report_fatal(database::make_mapping_failed_text());
        }
        make_table(a_in, a_header, a_identity);
    }

    bool IDDatabase::adopt_existing(const database::table_identity& a_identity, const std::string& a_table_name,
        database::shared_table_lock_t::taken a_taken)
    {
        using fit = database::shared_table_t::fit;
        const auto found = shared_.match(a_identity);
        if (found == fit::foreign) {
            shared_.release();
            return false;
        }
        table_ = shared_.data();
        count_ = a_identity.count;
        made_table_ = false;
        // Under the lock, a table of this file without the mark was left by a maker that ended while making it,
        // as is any table whose lock came back abandoned: use it only if it shows the marks of a finished one,
        // which a check of all its entries tells. A peer's table that marks nothing is otherwise taken as it is.
        const bool left = found == fit::unfinished ||
                          (found == fit::peer && a_taken == database::shared_table_lock_t::taken::abandoned);
        if (!left) {
            return true;
        }
        const auto state = database::check_table(table());
        if (state != database::table_state::finished) {
            release();
            SFSE::report_fatal(database::make_unfinished_table_text(a_table_name, database::to_string(state)));
        }
        if (found == fit::unfinished) {
            shared_.mark_finished();
        }
        return true;
    }

    bool IDDatabase::unpack_file(database::istream_t& a_in, const database::header_t& a_header)
    {
        const std::span<database::id_offset> out(table_, static_cast<std::size_t>(count_));
        // The helpers start first: a thread takes a while to start, and the file is mapped meanwhile. A small
        // file is read rather than mapped only for a load without helpers: beside them the read cost more than
        // the mapping saves (300,000 entries: a quarter of the load).
        database::page_toucher_t toucher(std::as_writable_bytes(out),
            options_.page_helpers.value_or(database::default_page_helpers(out.size_bytes())), options_.start_thread);
        if (!a_in.whole() && !(toucher.started() ? a_in.map_all() : a_in.read_or_map_all())) {
            toucher.finish();
            release();
            report_unreadable(a_in.path(), a_header.version, platform_);
        }

        const auto entries = a_in.rest();
        const auto result = decode_into(entries, a_header.pointer_size, out, toucher);
        const auto stop = a_in.bytes().size() - entries.size() + result.consumed;
        if (result.result != database::status::ok) {
            // Nobody may attach to what was decoded so far: the table and the lock go before the report.
            release();
        }
        database::damage_t damage{ .kind = result.result,
            .file_size = a_in.file_size(),
            .count = a_header.address_count,
            .entry = result.decoded,
            .type = result.consumed < entries.size() ? entries[result.consumed] : std::uint8_t{ 0 },
            .at = stop };
        switch (result.result) {
        case database::status::ok:
            break;
        case database::status::unhandled_type:
            report_damaged(a_in.path(), damage, database::make_unhandled_type_text());
        case database::status::zero_pointer_size:
            report_damaged(a_in.path(), damage,
                database::make_zero_pointer_size_text(result.decoded, common::to_utf8(a_in.path())));
        default:
            damage.kind = database::status::short_read;
            report_damaged(a_in.path(), damage, a_header.version, platform_);
        }
        a_in.seek(stop);

        // Libraries usually list their IDs in order already; sort only when they do not.
        if (!result.ascending) {
            database::sort_table(out);
        }
        return true;
    }

    std::uint64_t IDDatabase::id2offset(std::uint64_t a_id) const
    {
        if (const auto offset = find_offset(a_id)) {
            return *offset;
        }
        const SFSE::FatalContext context{ database::make_needed_file_text(Module::get().version(), platform_) };
        SFSE::report_fatal(database::make_missing_id_text(a_id));
    }

    std::optional<std::uint64_t> IDDatabase::find_offset(std::uint64_t a_id) const noexcept
    {
        if (const auto* entry = database::find_id(table(), a_id)) {
            return entry->offset;
        }
        return std::nullopt;
    }

    std::uintptr_t id_to_address(std::uint64_t a_id)
    {
        const auto& module = Module::get();
        const auto offset = IDDatabase::get().id2offset(a_id);
        return module.base() + static_cast<std::uintptr_t>(offset);
    }

    std::optional<std::uintptr_t> find_address(std::uint64_t a_id)
    {
        const auto& module = Module::get();
        if (const auto offset = IDDatabase::get().find_offset(a_id)) {
            return module.base() + static_cast<std::uintptr_t>(*offset);
        }
        return std::nullopt;
    }
}
