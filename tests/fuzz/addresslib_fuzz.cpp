// Fuzz target over the address library header reader and entry decoder, in the two ways they are used: the
// plug-in's (header, count check, decode straight into count slots, checked against the reference decoder)
// and the inspector's (the same, read in pieces of any size, plus its one-line diagnosis and its bounded sort).
// Any broken property aborts, which libFuzzer reports as a crash.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "Library.h"
#include "REL/detail/AddressLibraryFormat.h"
#include "Sort.h"
#include "addresslib/Writer.h"
#include "reference/ReferenceDecoder.h"

namespace
{
    namespace database = REL::database;

    // Unlike assert, this check stays active when NDEBUG is defined, so an optimised fuzz build
    // still tests every property.
    void require(bool a_holds, const char* a_what)
    {
        if (!a_holds) {
            std::fprintf(stderr, "property broken: %s\n", a_what);
            std::abort();
        }
    }

    // Compares IDs alone. Entries with equal IDs count as equivalent, so is_sorted accepts
    // duplicates and stable_sort has to keep their order.
    bool by_id(const database::id_offset& a_lhs, const database::id_offset& a_rhs) { return a_lhs.id < a_rhs.id; }

    void check_plugin_path(std::span<const std::uint8_t> a_bytes)
    {
        const auto header = database::read_header(a_bytes);
        if (header.result != database::status::ok) {
            require(header.result == database::status::short_read || header.result == database::status::bad_format,
                "the header reader gives only short_read or bad_format");
            // The size test comes first because fewer than 4 bytes hold no whole format field: 3
            // bytes must give short_read, while the 4 bytes 1, 0, 0, 0 must give bad_format.
            require((header.result == database::status::bad_format) == (a_bytes.size() >= 4 && header.format != 2),
                "bad_format exactly when a whole format field is not 2");
            return;
        }
        require(header.format == database::format_version, "an accepted header has format 2");
        // 32 is the header with an empty name: format 4, version 16, name length 4, pointer size
        // 4, count 4. The upper bound has to hold before subspan below, which is undefined for an
        // offset past the end.
        require(header.entries_offset >= 32 && header.entries_offset <= a_bytes.size(),
            "entries start inside the file");

        const auto rest = a_bytes.subspan(header.entries_offset);
        if (!database::count_fits(header.header, rest.size())) {
            return;  // the plug-in refuses the file before it allocates anything
        }
        // An entry takes at least one byte, so a count that passed count_fits asks for no more
        // slots than there are bytes left. Without that check a few input bytes could demand a
        // table of 2^32 - 1 entries.
        std::vector<database::id_offset> table(header.header.address_count);
        const auto decoded = database::decode_entries(rest, header.header.pointer_size, table);
        require(decoded.consumed <= rest.size(), "the decoder never reads past the end");
        require(decoded.decoded <= table.size(), "the decoder never writes past its slots");

        std::vector<database::id_offset> reference_table(table.size());
        const auto expected = reference::decode_entries(rest, header.header.pointer_size, reference_table);
        require(decoded.result == expected.result && decoded.decoded == expected.decoded &&
                    decoded.consumed == expected.consumed && decoded.ascending == expected.ascending,
            "the decoder and the reference decoder stop at the same entry for the same reason");
        // Only the pairs before the stop are compared; what a failed decode leaves in the later
        // slots is not checked.
        require(std::equal(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(decoded.decoded),
                    reference_table.begin()),
            "the decoder and the reference decoder store the same pairs");
        std::vector<database::id_offset> plain_table(table.size());
        // A fresh state starts the plain loop at the first entry. It gets its own run because
        // decode_entries may read most entries in blocks, which would hide a fault in the loop.
        database::decode_state plain_state;
        const auto plain = database::decode_entries_portable(rest, header.header.pointer_size, plain_table,
            plain_state);
        require(plain.result == expected.result && plain.decoded == expected.decoded &&
                    plain.consumed == expected.consumed && plain.ascending == expected.ascending &&
                    std::equal(plain_table.begin(), plain_table.begin() + static_cast<std::ptrdiff_t>(plain.decoded),
                        reference_table.begin()),
            "the decoder's plain loop alone agrees with the reference decoder");
        if (decoded.result != database::status::ok) {
            // On failure the decoded count is also the index of the bad entry, so it has to lie
            // inside the table. It follows that an empty table cannot fail.
            require(decoded.decoded < table.size(), "a failure names an entry that exists");
            return;
        }
        require(decoded.decoded == table.size(), "success fills every slot");
        // Equal neighbours count as ascending here: IDs 1, 1, 2 need no sort.
        require(decoded.ascending == std::is_sorted(table.begin(), table.end(), by_id),
            "the ascending flag tells whether the sort can be skipped");

        // The writer encodes any table so that the decoder gives it back.
        const auto encoded = addresslib::make_entries(table, header.header.pointer_size);
        // The pointer size comes from the input, so the writer also has to cope with 0, where
        // nothing can be scaled, and with sizes that are not powers of two.
        std::vector<database::id_offset> again(table.size());
        const auto redecoded = database::decode_entries(encoded, header.header.pointer_size, again);
        require(redecoded.result == database::status::ok && redecoded.consumed == encoded.size(),
            "the writer's stream decodes completely");
        require(again == table, "writer and decoder agree on every pair");
    }

    // What one run of the inspector gave: its verdict, and the entries it handed out piece by
    // piece, joined in the order they came.
    struct Inspected
    {
        versionlib::Loaded loaded;
        std::vector<database::id_offset> entries;
    };

    // Runs the inspector over an in-memory stream, with a_buffer as its read buffer size, so that
    // two runs on the same bytes can be compared.
    Inspected inspect(std::span<const std::uint8_t> a_bytes, std::size_t a_buffer)
    {
        Inspected out;
        // fmemopen takes no empty buffer; one spare byte past the end is never read.
        std::vector<std::uint8_t> copy(a_bytes.begin(), a_bytes.end());
        copy.push_back(0);
        // The length given is the real size, so the spare byte stays outside the stream, except
        // for an empty input, where it is the whole stream.
        std::FILE* const file = ::fmemopen(copy.data(), a_bytes.size() ? a_bytes.size() : 1, "rb");
        require(file != nullptr, "the bytes open as a stream");
        // Reading the spare byte leaves the stream at its end, which is how an empty file looks to
        // the reader.
        if (a_bytes.empty()) {
            std::fgetc(file);
        }
        const auto keep = [&](std::span<const database::id_offset> a_piece) {
            out.entries.insert(out.entries.end(), a_piece.begin(), a_piece.end());
        };
        out.loaded = versionlib::inspect_file(file, "versionlib-1-14-70-0.bin", keep, a_buffer);
        // The stream works on the memory of copy, so it is closed while copy still exists.
        std::fclose(file);
        return out;
    }

    // Inspects the bytes twice, with the default buffer and with a tiny one. Diagnoses are
    // compared for any input, entries only for an accepted file.
    void check_inspector_path(std::span<const std::uint8_t> a_bytes)
    {
        const auto whole = inspect(a_bytes, versionlib::EntryReader::default_buffer);
        const auto& loaded = whole.loaded;
        if (!loaded.library) {
            require(!loaded.failure.empty(), "a refused file has a diagnosis");
            require(loaded.failure.find('\n') == std::string::npos, "the diagnosis is one line");
        }
        // Pieces of any size read like the whole file.
        const auto pieces = inspect(a_bytes, 64);
        // The longest entry is 17 bytes, a type byte and two 8-byte operands, so a 64-byte buffer
        // holds three of them whole and a refill can fall inside an entry.
        require(pieces.loaded.failure == loaded.failure, "small pieces give the same diagnosis");
        // This return has to stay ahead of the dereference of loaded.library below.
        if (!loaded.library) {
            return;
        }
        require(pieces.entries == whole.entries, "small pieces give the same entries");

        const auto& library = *loaded.library;
        const auto file = database::read_file(a_bytes);
        require(file.result == database::status::ok && file.entries == whole.entries,
            "the inspector sees the entries the whole-file reader decodes");
        require(library.entries_end <= library.file_size && library.file_size == a_bytes.size(),
            "the entries end inside the file");
        require(library.ascending == std::is_sorted(whole.entries.begin(), whole.entries.end(), by_id),
            "the inspector tells whether the IDs ascend");

        auto sorted = whole.entries;
        // The standard stable sort is the yardstick: among equal IDs the entry that came first in
        // the file stays first.
        std::stable_sort(sorted.begin(), sorted.end(), by_id);
        auto small_buffer = whole.entries;
        // Room for three entries only, so any longer table has to be sorted in several steps
        // rather than through one full-size copy.
        std::vector<database::id_offset> buffer(3);
        versionlib::stable_sort_by_id(small_buffer, buffer);
        require(small_buffer == sorted, "the bounded sort sorts stably");
        (void)versionlib::make_version_mismatch(library.path, library.header.version);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* a_data, std::size_t a_size)
{
    // An empty input may come with a null pointer, as replay can pass for an empty file; a span of
    // length 0 over it is valid.
    const std::span<const std::uint8_t> bytes(a_data, a_size);
    check_plugin_path(bytes);
    check_inspector_path(bytes);
    return 0;
}
