/*
 * Reads an address library file through a buffer of fixed size and turns what goes wrong into a
 * one-line message. load_library opens the path and inspect_file drives an EntryReader: start()
 * takes the header, next() hands out decoded pieces until an empty one, and the reader's state
 * then tells the end from a failure. SortedEntries opens the same file again and compares it with
 * the Library of the first pass, either streaming it or sorting a decoded table. In the reader,
 * begin_ and end_ mark the unread bytes, with room for one made-up entry kept in front of them.
 */
#include "Library.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "REL/AddressLibraryTexts.h"
#include "Sort.h"
#include "System.h"
#include "Text.h"

namespace versionlib
{
    namespace database = REL::database;

    namespace
    {
        // An entry with an 8-byte ID and an 8-byte offset: the largest there is.
        constexpr std::size_t prefix_size = 17;
        // The format, the four version parts and the name's length.
        constexpr std::size_t fixed_header = 24;
        // At most this many entries come out of the reader or the sorted table at once.
        constexpr std::size_t piece_entries = 64 * 1024;

        // The plug-in's message for every read failure begins like this; the rest of it speaks of the running
        // game, which the inspector does not have, so the line ends with what exactly is wrong instead.
        std::string make_unreadable(std::string_view a_path, std::string_view a_detail)
        {
            return fmt::format("{} ({})",
                database::text_line(database::make_unreadable_text(printable(a_path), {}, {}), 0), a_detail);
        }

        Loaded fail(std::string a_message)
        {
            Loaded out;
            out.failure = std::move(a_message);
            return out;
        }

        std::uint32_t read_u32(const std::uint8_t* a_bytes) noexcept
        {
            // Copied because the field may lie at an address not aligned for a uint32_t; the bytes
            // are taken in the machine's own order.
            std::uint32_t value = 0;
            std::memcpy(&value, a_bytes, sizeof(value));
            return value;
        }
    }

    EntryReader::EntryReader(std::size_t a_buffer_bytes) :
        bytes_(prefix_size + std::max<std::size_t>(a_buffer_bytes, 64)), begin_(prefix_size), end_(prefix_size),
        decoded_capacity_(std::clamp<std::size_t>(a_buffer_bytes / sizeof(id_offset), 4, piece_entries))
    {
        // One slot more than a piece holds: slot 0 receives the made-up entry that next() puts in
        // front of the bytes.
        decoded_entries_.reset(new id_offset[decoded_capacity_ + 1]);
    }

    bool EntryReader::fill()
    {
        // Moves the unread bytes back, but not below prefix_size, so that next() keeps its 17
        // bytes in front of them. end_ is set before begin_ because pending() still needs the old
        // begin_.
        if (begin_ > prefix_size) {
            std::memmove(bytes_.data() + prefix_size, bytes_.data() + begin_, pending());
            end_ = prefix_size + pending();
            begin_ = prefix_size;
        }
        // fread may deliver less than asked, so it is repeated until the buffer is full. At least
        // one byte is requested, so 0 means the end or an error, and ferror tells which.
        while (!at_end_ && end_ < bytes_.size()) {
            const auto got = std::fread(bytes_.data() + end_, 1, bytes_.size() - end_, file_);
            end_ += got;
            file_read_ += got;
            if (got == 0) {
                read_error_ = std::ferror(file_) != 0;
                at_end_ = true;
            }
        }
        return !read_error_;
    }

    // Passes over more bytes than the buffer may hold, refilling it whenever it runs empty. False
    // when the file ends or fails first.
    bool EntryReader::skip(std::uint64_t a_bytes)
    {
        while (a_bytes > 0) {
            if (pending() == 0 && (at_end_ || !fill() || pending() == 0)) {
                return false;
            }
            const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(a_bytes, pending()));
            begin_ += taken;
            a_bytes -= taken;
        }
        return true;
    }

    void EntryReader::read_to_end()
    {
        while (!at_end_) {
            // Dropping the pending bytes gives fill() room. With a full buffer it would read
            // nothing, at_end_ would stay false and the loop would not end.
            begin_ = end_;
            fill();
        }
        begin_ = end_;
    }

    bool EntryReader::start(std::FILE* a_file)
    {
        file_ = a_file;
        if (!fill()) {
            return false;
        }
        const auto* const first = bytes_.data() + begin_;
        header_ = database::read_header(std::span(first, pending()));
        // The format takes bytes 0 to 3 and the parts bytes 4 to 19, so 20 bytes must be there.
        if (header_.format == database::format_version && pending() >= 20) {
            for (std::size_t i = 0; i < version_parts_.size(); ++i) {
                version_parts_[i] = read_u32(first + 4 + 4 * i);
            }
        }

        if (header_.result == database::status::short_read && !at_end_) {
            // The file goes on past a full buffer, so the name is longer than the buffer. The header reader
            // keeps 20 bytes of a name: give it those and the fields after the name, and skip the rest.
            std::array<std::uint8_t, fixed_header + sizeof(header_.header.name) + 8> shortened{};
            constexpr auto kept = static_cast<std::uint32_t>(sizeof(header_.header.name));
            // The buffer is full here and holds at least 64 bytes, so the length at byte 20 and
            // the 24 + 20 bytes copied below lie inside it.
            const auto name_length = read_u32(first + 20);
            std::memcpy(shortened.data(), first, fixed_header);
            // With the length rewritten to 20, the header reader finds the last two fields right
            // behind the kept bytes.
            std::memcpy(shortened.data() + 20, &kept, sizeof(kept));
            std::memcpy(shortened.data() + fixed_header, first + fixed_header, kept);
            // The sum is made in 64 bits, as a length near 4 GiB plus 24 would wrap in 32. If the
            // file ends too early, header_ keeps its short_read.
            const bool whole = skip(fixed_header + std::uint64_t{ name_length }) &&
                               (pending() >= 8 || (fill() && pending() >= 8));
            if (whole) {
                std::memcpy(shortened.data() + fixed_header + kept, bytes_.data() + begin_, 8);
                begin_ += 8;
                header_ = database::read_header(shortened);
                // The shortened copy puts the entries at 24 + 20 + 8 = 52. After a name of 100
                // bytes they really start at 132, and position() counts from there.
                header_.entries_offset = fixed_header + std::size_t{ name_length } + 8;
            }
        } else if (header_.result == database::status::ok) {
            begin_ += header_.entries_offset;
        }
        // Asked before the header's result, since a failed read can also look like a file that is
        // too short.
        if (read_error_) {
            return false;
        }
        if (header_.result != database::status::ok) {
            result_ = header_.result;
            read_to_end();
            return false;
        }

        // Every entry takes at least one byte: a count beyond the bytes after the header is a lie, refused
        // before any entry is read. Only the true end of the file settles it.
        const auto size = open_file_size(file_).value_or(0);
        // The comparison keeps the subtraction from wrapping when the size is unknown, and so 0,
        // or smaller than the header.
        const auto after_header = [&](std::uint64_t a_size) {
            return a_size > header_.entries_offset ? a_size - header_.entries_offset : 0;
        };
        // The reported size is a first test. A count that fails it is judged again by the bytes
        // that were really read.
        if (!database::count_fits(header_.header, static_cast<std::size_t>(after_header(size)))) {
            read_to_end();
            if (!database::count_fits(header_.header, static_cast<std::size_t>(after_header(file_read_)))) {
                result_ = database::status::count_exceeds_file;
            } else {
                read_error_ = true;  // it grew meanwhile, and what it grew by went by unread
            }
            return false;
        }
        return !read_error_;
    }

    std::span<const id_offset> EntryReader::next()
    {
        const std::size_t count = header_.header.address_count;
        while (!done_ && !read_error_ && result_ == database::status::ok) {
            if (decoded_ == count) {
                // Bytes may follow the last entry; reading them completes file_size(). done_ then
                // tells this empty result from that of a failure.
                read_to_end();
                done_ = true;
                break;
            }
            // Refilling below half avoids moving bytes for every piece. Half of the smallest
            // buffer is 32 bytes and the largest entry takes 17, so an entry cut by the buffer's
            // end is completed by a later fill unless the file ends.
            if (pending() < (bytes_.size() - prefix_size) / 2 && !at_end_ && !fill()) {
                break;
            }
            // pending() is a limit because an entry takes at least one byte. The other two are
            // above 0 here, so wanted is 0 only when the file has ended with entries still due.
            const auto wanted = std::min({ count - decoded_, decoded_capacity_, pending() });
            if (wanted == 0) {
                result_ = database::status::short_read;
                break;
            }

            // The decoder starts every call from ID 0 and offset 0; the entry before, written in front of the
            // bytes as absolute values, carries on where the last call stopped.
            auto* const prefix = bytes_.data() + begin_ - prefix_size;
            // Before the first entry last_ is zero, which leaves the decoder where it starts
            // anyway. begin_ is at least prefix_size, so this overwrites the free slot or bytes
            // already used.
            prefix[0] = 0x00;
            std::memcpy(prefix + 1, &last_.id, sizeof(last_.id));
            std::memcpy(prefix + 9, &last_.offset, sizeof(last_.offset));
            const auto read = database::decode_entries(std::span(prefix, pending() + prefix_size),
                header_.header.pointer_size, std::span(decoded_entries_.get(), wanted + 1));
            // The made-up entry is taken out of both results: 10 entries from 57 bytes are 9
            // entries from 40 bytes of the file.
            const auto stored = read.decoded - 1;
            const auto used = read.consumed - prefix_size;
            begin_ += used;
            entry_bytes_ += used;
            decoded_ += stored;
            if (stored > 0) {
                last_ = decoded_entries_[stored];
            }

            // Running short earlier in the file just means that the buffer ended inside an entry.
            // Here it is a failure, and entries decoded in this same call are counted in decoded_
            // but not handed out.
            if (read.result == database::status::short_read && at_end_) {
                result_ = read.result;
                read_to_end();
                break;
            }
            if (read.result != database::status::ok && read.result != database::status::short_read) {
                result_ = read.result;
                // Taken before read_to_end(), which reuses the buffer.
                failed_type_ = bytes_[begin_];
                read_to_end();
                break;
            }
            if (stored > 0) {
                // The span points into decoded_entries_, which the next call overwrites, so the
                // caller must use or copy it first.
                return { decoded_entries_.get() + 1, stored };
            }
        }
        return {};
    }

    Loaded load_library(const std::string& a_path, const EntryVisitor& a_visit, std::size_t a_buffer_bytes)
    {
        const auto path = to_path(a_path);
        std::error_code ec;
        const auto state = std::filesystem::status(path, ec);
        // Tested before ec, which may be set for a missing file too.
        if (state.type() == std::filesystem::file_type::not_found) {
            const auto shown = printable(a_path);
            return fail(fmt::format("{}{}", database::text_line(database::make_missing_file_text(shown), 0), shown));
        }
        if (ec) {
            // A folder on the way that may not be entered, for one: the file may well be there.
            return fail(
                fmt::format("failed to open address library file: {} ({})", printable(a_path), describe_error(ec)));
        }
        // On some systems a folder can be opened like a file and fails only when it is read.
        if (!std::filesystem::is_regular_file(state)) {
            return fail(fmt::format("failed to open address library file: {} (not a regular file)", printable(a_path)));
        }

        // Cleared so that a failed open is not explained by the error of an earlier call.
        errno = 0;
        const OpenFile file(open_file(path, "rb"));
        if (!file) {
            return fail(
                fmt::format("failed to open address library file: {} ({})", printable(a_path), describe_errno(errno)));
        }

        return inspect_file(file.get(), a_path, a_visit, a_buffer_bytes);
    }

    Loaded inspect_file(std::FILE* a_file, std::string_view a_path, const EntryVisitor& a_visit,
        std::size_t a_buffer_bytes)
    {
        EntryReader reader(a_buffer_bytes);
        const bool started = reader.start(a_file);
        const auto& header = reader.header();
        std::optional<database::header_t> whole_header;
        // Kept apart from library so that a file with damaged entries still hands its header to
        // the caller.
        if (header.result == database::status::ok) {
            whole_header = header.header;
        }
        const auto fail_after_header = [&](std::string a_message) {
            auto out = fail(std::move(a_message));
            out.header = whole_header;
            return out;
        };

        Library library;
        if (started) {
            library.header = header.header;
            library.version_parts = reader.version_parts();
            library.entries_begin = header.entries_offset;
            std::size_t index = 0;
            std::uint64_t previous = 0;
            for (auto piece = reader.next(); !piece.empty(); piece = reader.next()) {
                // IDs 3, 3, 8, 5 give repeats 1, min_id 3, max_id 8 and first_descent 3, with 5
                // after 8. An ID below its predecessor cannot be a new maximum and another cannot
                // be a new minimum, so each branch updates one bound.
                for (const auto& entry : piece) {
                    if (index == 0) {
                        library.min_id = entry.id;
                        library.max_id = entry.id;
                    } else if (entry.id < previous) {
                        if (library.ascending) {
                            library.ascending = false;
                            library.first_descent = index;
                            library.descent_id = entry.id;
                            library.descent_after = previous;
                        }
                        library.min_id = std::min(library.min_id, entry.id);
                    } else {
                        library.repeats += entry.id == previous ? 1 : 0;
                        library.max_id = std::max(library.max_id, entry.id);
                    }
                    previous = entry.id;
                    ++index;
                }
                // Calling an empty std::function throws. The visitor gets its pieces before the
                // rest of the file has been checked.
                if (a_visit) {
                    a_visit(piece);
                }
            }
        }

        // A read error can leave result() at ok, so it is asked first.
        if (reader.read_error()) {
            return fail_after_header(make_unreadable(a_path, "the file cannot be read"));
        }
        switch (reader.result()) {
        // Here start() has succeeded and next() has reached the last entry; their other ways out
        // set a result or read_error().
        case database::status::ok:
            break;
        case database::status::bad_format: {
            const auto text = database::make_unsupported_format_text(header.format);
            return fail(fmt::format("{} ({})", database::text_line(text, 0), database::text_line(text, 1)));
        }
        case database::status::count_exceeds_file:
            return fail_after_header(
                make_unreadable(a_path, database::make_damage_text({ .kind = database::status::count_exceeds_file,
                                            .count = header.header.address_count,
                                            .after_header = reader.file_size() - header.entries_offset })));
        case database::status::unhandled_type:
            return fail_after_header(database::make_damage_text({ .kind = database::status::unhandled_type,
                .entry = reader.decoded(),
                .type = reader.failed_type(),
                .at = reader.position() }));
        case database::status::zero_pointer_size:
            return fail_after_header(fmt::format("{} ({})",
                database::text_line(database::make_zero_pointer_size_text(reader.decoded(), printable(a_path)), 0),
                database::make_type_byte_text(reader.failed_type(), reader.position())));
        default:
            // short_read lands here in two forms: the file ended inside the header, or later among
            // the entries.
            if (!whole_header) {
                return fail(make_unreadable(a_path,
                    database::make_damage_text({ .in_header = true, .file_size = reader.file_size() })));
            }
            return fail_after_header(
                make_unreadable(a_path, database::make_damage_text({ .file_size = reader.file_size(),
                                            .count = header.header.address_count,
                                            .entry = reader.decoded() })));
        }

        library.path = std::string(a_path);
        library.name = parse_file_name(a_path);
        library.file_size = reader.file_size();
        library.entries_end = reader.position();
        Loaded out;
        out.library = std::move(library);
        out.header = whole_header;
        return out;
    }

    bool SortedEntries::open(const Library& a_library, std::string& a_failure)
    {
        // Only the address is kept, so the library must outlive this object.
        library_ = &a_library;
        file_.reset(open_file(to_path(a_library.path), "rb"));
        reader_.emplace();
        const auto count = a_library.count();
        failed_ = !file_ || !reader_->start(file_.get()) || reader_->header().header.address_count != count;
        // Ascending IDs put equal ones side by side, so repeats already counts all duplicates. The
        // reader stays open behind the header for next() to stream from.
        if (!failed_ && a_library.ascending) {
            unique_ = count - a_library.repeats;
            return true;
        }
        if (!failed_) {
            table_.reset(new id_offset[count ? count : 1]);
            std::size_t filled = 0;
            for (auto piece = reader_->next(); !piece.empty() && filled + piece.size() <= count;
                 piece = reader_->next()) {
                std::copy(piece.begin(), piece.end(), table_.get() + filled);
                filled += piece.size();
            }
            // An empty piece may also mean a failure, so the count, done() and read_error() must
            // all agree that the end was reached.
            failed_ = filled != count || !reader_->done() || reader_->read_error();
        }
        // The table replaces the file from here on. The reader goes first, as it holds a plain
        // pointer to the file that file_ owns.
        reader_.reset();
        file_.reset();
        if (failed_) {
            table_.reset();
            a_failure = failure();
            return false;
        }
        const std::span table(table_.get(), count);
        stable_sort_by_id(table);
        unique_ = count;
        // Sorted IDs 5, 5, 7 start at 3 and lose 1 for the second 5, which leaves 2.
        for (std::size_t i = 1; i < count; ++i) {
            unique_ -= table[i].id == table[i - 1].id ? 1 : 0;
        }
        return true;
    }

    std::span<const id_offset> SortedEntries::next()
    {
        if (failed_ || !library_) {
            return {};
        }
        const auto count = library_->count();
        // A table means sorted entries held in memory. at_ stops at count, so the piece after the
        // last one is empty.
        if (table_) {
            const auto size = std::min(piece_entries, count - at_);
            const std::span<const id_offset> piece(table_.get() + at_, size);
            at_ += size;
            return piece;
        }
        const auto piece = reader_->next();
        // The first pass found these IDs ascending; a file that reads otherwise now has been replaced.
        for (const auto& entry : piece) {
            // last_id_ carries over between pieces, so a descent across their boundary is seen
            // too. Earlier pieces are already with the caller, who must ask failed() after an
            // empty one.
            if (streamed_ > 0 && entry.id < last_id_) {
                failed_ = true;
                return {};
            }
            last_id_ = entry.id;
            ++streamed_;
        }
        if (piece.empty() && (!reader_->done() || reader_->read_error() || streamed_ != count)) {
            failed_ = true;
        }
        return piece;
    }

    std::string SortedEntries::failure() const
    {
        return make_unreadable(library_ ? library_->path : std::string(), "the file changed while it was read");
    }

    std::string make_version_mismatch(std::string_view a_path, const REL::Version& a_header_version)
    {
        const auto name = parse_file_name(a_path);
        // The header's parts are already cut to 16 bits, so one stored as 65537 agrees with a 1 in
        // the file name.
        if (!name || name->version == a_header_version) {
            return {};
        }
        const auto text = database::make_version_mismatch_text(a_header_version);
        return fmt::format("{}. {} (the file name is for {})", database::text_line(text, 0),
            database::text_line(text, 1), name->version);
    }

    std::string describe_version(const Library& a_library)
    {
        auto out = fmt::format("{}", a_library.header.version);
        std::string cut;
        for (const auto part : a_library.version_parts) {
            // 65537 is 0x10001, whose low 16 bits are 1, so it adds "65537 read as 1"; a second
            // such part follows after a comma.
            if (part > 0xFFFF) {
                cut += fmt::format("{}{} read as {}", cut.empty() ? "" : ", ", part, part & 0xFFFF);
            }
        }
        return cut.empty() ? out : fmt::format("{} ({})", out, cut);
    }
}
