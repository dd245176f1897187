// Loading an address library, at 10,000 to 10,000,000 entries. Each round runs every variant once, in an order
// shuffled afresh each round from a fixed seed, so that no variant keeps its place or always follows the same
// one (what one variant leaves the system to tidy lands in the next). One sample of a variant is a batch of k
// of its operations, k chosen before the rounds so that a batch takes 5 ms or more, and doubled after a batch
// that took less (the last k and the shortest sample are printed per variant): a single attach or header read
// of a few tenths of a millisecond is mostly the clock's and the system's noise.
// Nothing a variant made is unmapped, closed or freed before its clock stops. Printed: the median time of one
// operation of each variant, ns per entry, and min/median/max over the rounds of each ratio.
//
//   load     the plug-in's load_file into a fresh shared table (each operation of a batch has a library file
//            and so a table of its own), with the helper threads it picks for the machine and the table
//   serial   the same with no helper threads
//   literal  a literal field-by-field std::ifstream reader with std::sort into a fresh shared table
//   floor    the least a first load does: the file opened and mapped as load_file maps it, every page of it
//            read (one byte per entry, spread evenly over the whole file), and 16 bytes per entry written into
//            fresh shared memory, in one pass on one thread
//   decode   the decoding pass alone, into memory that is already touched
//   attach   load_file when another plug-in's table exists
//   header   opening the file and reading its header alone
//   bare     what an attach cannot do without: the header read, then opening and mapping the named table
//   digest   reading the whole file and digesting every byte: what knowing the file by all its bytes would add
//
// Exits 1 when a table comes out wrong; timings never change the exit code.
//
//   wine addresslib_bench.exe [rounds, default 15] [entries ...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <windows.h>

#include "Spread.h"

#include "REL/AddressLibraryNames.h"
#include "REL/IDDatabase.h"
#include "REL/TableIdentity.h"
#include "addresslib/Writer.h"
#include "common/WideText.h"

namespace
{
    using REL::database::id_offset;
    using clock_type = std::chrono::steady_clock;

    // The least time one sample (a batch of operations) takes.
    constexpr double min_sample_ms = 5.0;

    // Paging-file shared memory of a_bytes under a fresh name, mapped; released by the destructor.
    struct FreshTable
    {
        HANDLE mapping{ nullptr };
        void* view{ nullptr };

        explicit FreshTable(std::uint64_t a_bytes)
        {
            static int counter = 0;
            const auto name = L"Quillfern-Bench-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++counter);
            mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                static_cast<DWORD>(a_bytes >> 32), static_cast<DWORD>(a_bytes), name.c_str());
            view = mapping ? ::MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0) : nullptr;
            if (!view) {
                std::fprintf(stderr, "shared memory failed (error %lu)\n", ::GetLastError());
                std::exit(1);
            }
        }
        FreshTable(const FreshTable&) = delete;
        FreshTable& operator=(const FreshTable&) = delete;
        ~FreshTable()
        {
            ::UnmapViewOfFile(view);
            ::CloseHandle(mapping);
        }
        [[nodiscard]] id_offset* table() const { return static_cast<id_offset*>(view); }
    };

    // Another's shared memory, opened by name and mapped whole; released by the destructor.
    struct OpenedTable
    {
        HANDLE mapping{ nullptr };
        void* view{ nullptr };

        explicit OpenedTable(const std::wstring& a_name)
        {
            mapping = ::OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, a_name.c_str());
            view = mapping ? ::MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0) : nullptr;
        }
        OpenedTable(const OpenedTable&) = delete;
        OpenedTable& operator=(const OpenedTable&) = delete;
        ~OpenedTable()
        {
            if (view) {
                ::UnmapViewOfFile(view);
            }
            if (mapping) {
                ::CloseHandle(mapping);
            }
        }
    };

    HANDLE open_file(const std::filesystem::path& a_path)
    {
        return ::CreateFileW(a_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    }

    // A library file mapped read-only, as load_file maps it; unmapped and closed by the destructor.
    struct MappedFile
    {
        HANDLE file{ INVALID_HANDLE_VALUE };
        HANDLE mapping{ nullptr };
        const std::uint8_t* bytes{ nullptr };
        std::uint64_t size{ 0 };

        explicit MappedFile(const std::filesystem::path& a_path) : file(open_file(a_path))
        {
            LARGE_INTEGER length{};
            if (file != INVALID_HANDLE_VALUE && ::GetFileSizeEx(file, &length)) {
                size = static_cast<std::uint64_t>(length.QuadPart);
                mapping = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
            }
            bytes = mapping ? static_cast<const std::uint8_t*>(::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0))
                            : nullptr;
            if (!bytes) {
                std::fprintf(stderr, "cannot map %s (error %lu)\n", a_path.string().c_str(), ::GetLastError());
                std::exit(1);
            }
        }
        MappedFile(const MappedFile&) = delete;
        MappedFile& operator=(const MappedFile&) = delete;
        ~MappedFile()
        {
            ::UnmapViewOfFile(bytes);
            ::CloseHandle(mapping);
            ::CloseHandle(file);
        }
    };

    // What one operation leaves behind: its table and file, unmapped only after the clock has stopped.
    struct Leftover
    {
        std::optional<MappedFile> file;
        std::optional<REL::IDDatabase> database;
        std::optional<FreshTable> shared;
        std::optional<OpenedTable> opened;
        std::span<const id_offset> table;
    };

    void load_into(Leftover& a_out, const std::filesystem::path& a_path, const REL::Version& a_version,
        const REL::database::load_options& a_options = {})
    {
        a_out.database.emplace();
        a_out.database->load_file(a_path.wstring(), a_version, a_options);
        a_out.table = a_out.database->table();
    }

    // The reading spelled out literally: a stream with exceptions, every field read on its own, then a sort.
    void run_literal_stream(Leftover& a_out, const std::filesystem::path& a_path)
    {
        std::ifstream in(a_path, std::ios::binary);
        in.exceptions(std::ios::badbit | std::ios::failbit | std::ios::eofbit);
        auto read = [&](auto& a_value) { in.read(reinterpret_cast<char*>(&a_value), sizeof(a_value)); };

        std::uint32_t format = 0, parts[4]{}, name_length = 0, pointer_size = 0, count = 0;
        read(format);
        for (auto& part : parts) {
            read(part);
        }
        read(name_length);
        char name[20]{};
        for (std::uint32_t i = 0; i < name_length; ++i) {
            char c = 0;
            read(c);
            if (i < sizeof(name)) {
                name[i] = c;
            }
        }
        read(pointer_size);
        read(count);

        auto* table = a_out.shared.emplace(std::uint64_t{ count } * sizeof(id_offset)).table();
        std::uint64_t prev_id = 0, prev_offset = 0;
        auto value = [&](unsigned a_code, std::uint64_t a_prev) -> std::uint64_t {
            std::uint8_t u8 = 0;
            std::uint16_t u16 = 0;
            std::uint32_t u32 = 0;
            std::uint64_t u64 = 0;
            // clang-format off
            switch (a_code) {
            case 0: read(u64); return u64;
            case 1: return a_prev + 1;
            case 2: read(u8); return a_prev + u8;
            case 3: read(u8); return a_prev - u8;
            case 4: read(u16); return a_prev + u16;
            case 5: read(u16); return a_prev - u16;
            case 6: read(u16); return u16;
            default: read(u32); return u32;
            }
            // clang-format on
        };
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint8_t type = 0;
            read(type);
            if ((type & 0x0F) > 7) {
                throw std::runtime_error("unhandled type");
            }
            const auto id = value(type & 0x0F, prev_id);
            const bool scaled = (type & 0x80) != 0;
            auto offset = value((type >> 4) & 7, scaled ? prev_offset / pointer_size : prev_offset);
            if (scaled) {
                offset *= pointer_size;
            }
            table[i] = { id, offset };
            prev_id = id;
            prev_offset = offset;
        }
        std::sort(table, table + count, [](const id_offset& a, const id_offset& b) { return a.id < b.id; });
        a_out.table = { table, count };
    }

    // The floor: the file mapped and every page of it read, 16 bytes per entry written into fresh shared memory.
    // Entry i takes the byte at i * size / count, stepped in 32.32 fixed point: in order, one load per entry,
    // and no page of the file left unread (a step is a few bytes).
    void run_floor(Leftover& a_out, const std::filesystem::path& a_path, std::size_t a_count)
    {
        const auto& file = a_out.file.emplace(a_path);
        auto* table = a_out.shared.emplace(std::uint64_t{ a_count } * sizeof(id_offset)).table();
        const std::uint64_t step = a_count ? (file.size << 32) / a_count : 0;
        std::uint64_t at = 0;
        for (std::size_t i = 0; i < a_count; ++i) {
            table[i] = { i, file.bytes[at >> 32] };
            at += step;
        }
        a_out.table = { table, a_count };
    }

    // What a plug-in that finds the table made cannot do without: open the file and read its header.
    std::uint64_t run_header_only(const std::filesystem::path& a_path)
    {
        const auto file = open_file(a_path);
        std::uint8_t start[4096];
        DWORD got = 0;
        ::ReadFile(file, start, sizeof(start), &got, nullptr);
        ::CloseHandle(file);
        return REL::database::read_header(std::span(start, got)).header.address_count;
    }

    // The least an attach does: read the header, then open the table by the name it gives and map it.
    void run_bare_attach(Leftover& a_out, const std::filesystem::path& a_path, const std::wstring& a_table_name)
    {
        const auto count = run_header_only(a_path);
        const auto* table = static_cast<const id_offset*>(a_out.opened.emplace(a_table_name).view);
        a_out.table = { table, table ? count : 0 };
    }

    // Every byte of the file read in one go and digested, the header read's open and close included.
    std::uint64_t run_whole_digest(const std::filesystem::path& a_path)
    {
        const auto file = open_file(a_path);
        LARGE_INTEGER size{};
        ::GetFileSizeEx(file, &size);
        std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[static_cast<std::size_t>(size.QuadPart)]);
        DWORD got = 0;
        ::ReadFile(file, bytes.get(), static_cast<DWORD>(size.QuadPart), &got, nullptr);
        ::CloseHandle(file);
        return REL::database::digest_bytes(std::span(bytes.get(), got));
    }

    struct Variant
    {
        const char* name;
        std::function<void(Leftover&, std::size_t)> run;  // one operation, the given one of its batch
        bool checked;                                     // leaves the library's table, to be compared
        std::size_t batch{ 1 };
        std::vector<double> ms{};  // one operation's time, per round
        double least_sample_ms{ 0 };
    };

    bool g_failed = false;

    void check(bool a_holds, const std::string& a_what)
    {
        if (!a_holds) {
            std::fprintf(stderr, "addresslib_bench: %s\n", a_what.c_str());
            g_failed = true;
        }
    }

    // The library at one size: one file whose table stays made for the attaches, and as many files of other
    // builds as the largest batch of first loads needs, each making a table of its own.
    class Libraries
    {
    public:
        Libraries(std::size_t a_entries, std::uint16_t a_index) :
            table_(addresslib::make_sample_table(a_entries, 2026)), index_(a_index)
        {
            const auto folder = std::filesystem::temp_directory_path();
            stem_ = folder /
                    ("quillfern-bench-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(a_index));
            bytes_ = addresslib::make_file({ fresh_version(0) }, table_, &stats_);
            kept_path_ = stem_.wstring() + L"-kept.bin";
            write(kept_path_, addresslib::make_file({ kept_version() }, table_));
        }
        Libraries(const Libraries&) = delete;
        Libraries& operator=(const Libraries&) = delete;
        ~Libraries()
        {
            std::error_code ec;
            std::filesystem::remove(kept_path_, ec);
            for (const auto& path : fresh_) {
                std::filesystem::remove(path, ec);
            }
        }

        [[nodiscard]] REL::Version fresh_version(std::size_t a_item) const
        {
            return { 1, 14, static_cast<std::uint16_t>(1000 + a_item), index_ };
        }
        [[nodiscard]] REL::Version kept_version() const { return { 1, 14, 71, index_ }; }

        // The file of the given operation of a batch of first loads.
        [[nodiscard]] const std::filesystem::path& fresh(std::size_t a_item)
        {
            while (fresh_.size() <= a_item) {
                const auto item = fresh_.size();
                fresh_.push_back(stem_.wstring() + L"-fresh-" + std::to_wstring(item) + L".bin");
                write(fresh_.back(), item == 0 ? bytes_ : addresslib::make_file({ fresh_version(item) }, table_));
            }
            return fresh_[a_item];
        }

        [[nodiscard]] const std::filesystem::path& kept() const { return kept_path_; }
        [[nodiscard]] const std::vector<id_offset>& table() const { return table_; }
        [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return bytes_; }
        [[nodiscard]] const addresslib::EncodeStats& stats() const { return stats_; }

    private:
        static void write(const std::filesystem::path& a_path, const std::vector<std::uint8_t>& a_bytes)
        {
            if (!addresslib::write_file(a_path, a_bytes)) {
                std::fprintf(stderr, "cannot write %s\n", a_path.string().c_str());
                std::exit(1);
            }
        }

        std::vector<id_offset> table_;
        std::uint16_t index_;
        std::filesystem::path stem_;
        std::vector<std::uint8_t> bytes_;
        addresslib::EncodeStats stats_;
        std::filesystem::path kept_path_;
        std::vector<std::filesystem::path> fresh_;
    };

    // What the operations of one batch leave behind, all of it released together after the clock stops.
    struct Leftovers
    {
        std::unique_ptr<Leftover[]> items;
        std::size_t size{ 0 };

        void clear()
        {
            items.reset();
            size = 0;
        }
        Leftover& operator[](std::size_t a_item) { return items[a_item]; }
    };

    // Runs a batch of a_variant's operations and returns how long it took; what they made goes only after.
    double run_batch(Variant& a_variant, Leftovers& a_leftovers)
    {
        a_leftovers.clear();
        a_leftovers.items.reset(new Leftover[a_variant.batch]);
        a_leftovers.size = a_variant.batch;
        const auto start = clock_type::now();
        for (std::size_t item = 0; item < a_variant.batch; ++item) {
            a_variant.run(a_leftovers[item], item);
        }
        const std::chrono::duration<double, std::milli> took = clock_type::now() - start;
        return took.count();
    }

    // The batch of each variant: doubled from 1 until the quickest of three batches takes twice min_sample_ms,
    // room for a machine that runs faster later on. The files of a batch of first loads are written before it is
    // timed.
    void choose_batch(Variant& a_variant, Leftovers& a_leftovers, Libraries& a_libraries)
    {
        constexpr std::size_t most = 4096;
        a_variant.batch = 1;
        for (;;) {
            (void)a_libraries.fresh(a_variant.batch - 1);
            auto quickest = run_batch(a_variant, a_leftovers);
            for (int i = 0; i < 2 && quickest >= 2 * min_sample_ms; ++i) {
                quickest = std::min(quickest, run_batch(a_variant, a_leftovers));
            }
            if (quickest >= 2 * min_sample_ms || a_variant.batch >= most) {
                break;
            }
            a_variant.batch *= 2;
        }
        a_leftovers.clear();
    }

    void run_size(std::size_t a_entries, int a_rounds, std::uint16_t a_index)
    {
        Libraries libraries(a_entries, a_index);
        const auto& table = libraries.table();
        const auto& file = libraries.bytes();

        REL::IDDatabase kept;
        kept.load_file(libraries.kept().wstring(), libraries.kept_version());
        const auto kept_name = common::to_wide(
            REL::database::shared_table_name(libraries.kept_version(), kept.platform()));
        check(std::ranges::equal(kept.table(), table), "the kept table differs from the file");
        std::vector<id_offset> warm(a_entries);

        std::uint64_t sink = 0;
        std::vector<Variant> variants{
            { "load",
                [&](Leftover& a_out, std::size_t a_item) {
                    load_into(a_out, libraries.fresh(a_item), libraries.fresh_version(a_item));
                },
                true },
            { "serial",
                [&](Leftover& a_out, std::size_t a_item) {
                    REL::database::load_options serial;
                    serial.page_helpers = 0;
                    load_into(a_out, libraries.fresh(a_item), libraries.fresh_version(a_item), serial);
                },
                true },
            { "literal",
                [&](Leftover& a_out, std::size_t a_item) { run_literal_stream(a_out, libraries.fresh(a_item)); },
                true },
            { "floor",
                [&](Leftover& a_out, std::size_t a_item) { run_floor(a_out, libraries.fresh(a_item), a_entries); },
                false },
            { "decode",
                [&](Leftover& a_out, std::size_t) {
                    const auto header = REL::database::read_header(file);
                    const auto result = REL::database::decode_entries(std::span(file).subspan(header.entries_offset),
                        header.header.pointer_size, warm);
                    sink += result.decoded;
                    a_out.table = warm;
                },
                true },
            { "attach",
                [&](Leftover& a_out, std::size_t) { load_into(a_out, libraries.kept(), libraries.kept_version()); },
                true },
            { "header", [&](Leftover&, std::size_t) { sink += run_header_only(libraries.fresh(0)); }, false },
            { "bare", [&](Leftover& a_out, std::size_t) { run_bare_attach(a_out, libraries.kept(), kept_name); },
                true },
            { "digest", [&](Leftover&, std::size_t) { sink += run_whole_digest(libraries.fresh(0)); }, false },
        };

        Leftovers leftovers;
        for (auto& variant : variants) {
            choose_batch(variant, leftovers, libraries);
        }

        std::vector<std::size_t> order(variants.size());
        std::iota(order.begin(), order.end(), std::size_t{ 0 });
        std::mt19937 shuffler(a_index);
        for (int round = 0; round < a_rounds; ++round) {
            std::shuffle(order.begin(), order.end(), shuffler);
            for (const auto k : order) {
                auto& variant = variants[k];
                const auto took = run_batch(variant, leftovers);
                variant.ms.push_back(took / static_cast<double>(variant.batch));
                variant.least_sample_ms = round == 0 ? took : std::min(variant.least_sample_ms, took);
                // A machine that got quicker since the batch was chosen: twice the batch from the next round on.
                if (took < min_sample_ms) {
                    variant.batch *= 2;
                    (void)libraries.fresh(variant.batch - 1);
                }
                // Checked on the first round in full and on every round at both ends, outside the timing.
                if (std::string_view(variant.name) == "header" || std::string_view(variant.name) == "digest") {
                    continue;
                }
                for (std::size_t item = 0; item < leftovers.size; ++item) {
                    const auto t = leftovers[item].table;
                    check(t.size() == a_entries, std::string(variant.name) + ": wrong number of entries");
                    if (variant.checked && t.size() == a_entries && a_entries > 0) {
                        check(t.front() == table.front() && t.back() == table.back(),
                            std::string(variant.name) + ": wrong first or last entry");
                        if (round == 0 && item == 0) {
                            check(std::ranges::equal(t, table), std::string(variant.name) + ": the table differs");
                        }
                    }
                }
            }
        }
        leftovers.clear();

        auto find = [&](std::string_view a_name) -> Variant& {
            return *std::find_if(variants.begin(), variants.end(), [&](const Variant& v) { return v.name == a_name; });
        };
        std::printf("\n%zu entries, %zu bytes, %zu scaled, %zu absolute 32-bit offsets; %d rounds; %u page helpers\n",
            a_entries, file.size(), libraries.stats().scaled, libraries.stats().offset_codes[7], a_rounds,
            REL::database::default_page_helpers(a_entries * sizeof(id_offset)));
        std::printf("  %-8s %11s %11s %7s %14s\n", "variant", "median ms", "ns/entry", "batch", "least sample");
        // The batch printed is the last one; a sample shorter than min_sample_ms doubled it for the rounds after.
        for (const auto& v : variants) {
            const auto m = bench::median(v.ms);
            std::printf("  %-8s %11.4f %11.2f %7zu %11.1f ms\n", v.name, m,
                a_entries ? m * 1e6 / static_cast<double>(a_entries) : 0.0, v.batch, v.least_sample_ms);
        }
        struct Ratio
        {
            const char* label;
            const char* over;
            const char* under;
        };
        const Ratio ratios[] = {
            { "load / floor", "load", "floor" },
            { "serial / floor", "serial", "floor" },
            { "load / serial", "load", "serial" },
            { "literal / load", "literal", "load" },
            { "attach / header", "attach", "header" },
            { "attach / bare", "attach", "bare" },
            { "bare / header", "bare", "header" },
            { "digest / header", "digest", "header" },
        };
        std::printf("  %-16s %7s %7s %7s\n", "ratio", "min", "median", "max");
        for (const auto& r : ratios) {
            const auto spread = bench::ratio_spread(find(r.over).ms, find(r.under).ms);
            std::printf("  %-16s %7.3f %7.3f %7.3f\n", r.label, spread.min, spread.median, spread.max);
        }
        std::printf("  (checksum %llu)\n", static_cast<unsigned long long>(sink));
    }
}

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::stoi(argv[1]) : 15;
    std::vector<std::size_t> sizes;
    for (int i = 2; i < argc; ++i) {
        sizes.push_back(std::stoull(argv[i]));
    }
    if (sizes.empty()) {
        sizes = { 10'000, 100'000, 1'000'000, 4'000'000, 10'000'000 };
    }
    if (rounds < 1) {
        std::fprintf(stderr, "usage: addresslib_bench [rounds] [entries ...]\n");
        return 2;
    }
    std::uint16_t index = 0;
    for (const auto entries : sizes) {
        run_size(entries, rounds, index++);
    }
    return g_failed ? 1 : 0;
}
