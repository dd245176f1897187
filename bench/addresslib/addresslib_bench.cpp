// Loading an address library, at 10,000 to 10,000,000 entries. Each round runs every variant once, in an order
// shuffled afresh each round from a fixed seed, so that no variant keeps its place or always follows the same
// one (what one variant leaves the system to tidy lands in the next); each variant's timed region ends before
// its table is unmapped. Printed:
// the median time of each variant, ns per entry, and min/median/max over the rounds of each ratio.
//
//   load     the plug-in's load_file into a fresh shared table
//   literal  a literal field-by-field std::ifstream reader with std::sort into a fresh shared table
//   floor    reading the file's bytes in one read and writing 16 bytes per entry into fresh shared memory
//   decode   the decoding pass alone, into memory that is already touched
//   attach   load_file when another plug-in's table exists
//   header   opening the file and reading its header alone
//   bare     what an attach cannot do without: the header read, then opening and mapping the named table
//
// Exits 1 when a table comes out wrong; timings never change the exit code.
//
//   wine addresslib_bench.exe [rounds for up to 1,000,000 entries, default 15] [entries ...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <windows.h>

#include "Spread.h"

#include "REL/AddressLibraryNames.h"
#include "REL/IDDatabase.h"
#include "addresslib/Writer.h"
#include "common/WideText.h"

namespace
{
    using REL::database::id_offset;
    using clock_type = std::chrono::steady_clock;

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

    // What one variant leaves behind: its table, unmapped only after the clock has stopped.
    struct Leftover
    {
        std::optional<REL::IDDatabase> database;
        std::optional<FreshTable> shared;
        std::optional<OpenedTable> opened;
        std::span<const id_offset> table;
    };

    void load_into(Leftover& a_out, const std::filesystem::path& a_path, const REL::Version& a_version)
    {
        a_out.database.emplace();
        a_out.database->load_file(a_path.wstring(), a_version);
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

    HANDLE open_file(const std::filesystem::path& a_path)
    {
        return ::CreateFileW(a_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    }

    // The floor: the file's bytes into memory in one read, 16 bytes per entry written into fresh shared
    // memory.
    void run_floor(Leftover& a_out, const std::filesystem::path& a_path, std::size_t a_count)
    {
        const auto file = open_file(a_path);
        LARGE_INTEGER size{};
        ::GetFileSizeEx(file, &size);
        std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[static_cast<std::size_t>(size.QuadPart)]);
        DWORD got = 0;
        ::ReadFile(file, bytes.get(), static_cast<DWORD>(size.QuadPart), &got, nullptr);
        ::CloseHandle(file);

        auto* table = a_out.shared.emplace(std::uint64_t{ a_count } * sizeof(id_offset)).table();
        for (std::size_t i = 0; i < a_count; ++i) {
            table[i] = { i, bytes[i % got] };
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

    struct Variant
    {
        const char* name;
        std::function<void(Leftover&)> run;
        std::vector<double> ms;  // per round
    };

    bool g_failed = false;

    void check(bool a_holds, const std::string& a_what)
    {
        if (!a_holds) {
            std::fprintf(stderr, "addresslib_bench: %s\n", a_what.c_str());
            g_failed = true;
        }
    }

    void run_size(std::size_t a_entries, int a_rounds, std::uint16_t a_index)
    {
        const auto table = addresslib::make_sample_table(a_entries, 2026);
        addresslib::EncodeStats stats;
        // Two builds of the same library: one whose table is made anew every round, one whose table stays
        // made for the attach.
        const REL::Version fresh_version{ 1, 14, 70, a_index };
        const REL::Version kept_version{ 1, 14, 71, a_index };
        const auto folder = std::filesystem::temp_directory_path();
        const auto stem = "quillfern-bench-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(a_index);
        const auto fresh_path = folder / (stem + "-fresh.bin");
        const auto kept_path = folder / (stem + "-kept.bin");
        const auto file = addresslib::make_file({ fresh_version }, table, &stats);
        if (!addresslib::write_file(fresh_path, file) ||
            !addresslib::write_file(kept_path, addresslib::make_file({ kept_version }, table))) {
            std::fprintf(stderr, "cannot write %s\n", fresh_path.string().c_str());
            std::exit(1);
        }

        REL::IDDatabase kept;
        kept.load_file(kept_path.wstring(), kept_version);
        const auto kept_name = common::to_wide(REL::database::shared_table_name(kept_version, kept.platform()));
        check(std::ranges::equal(kept.table(), table), "the kept table differs from the file");
        std::vector<id_offset> warm(a_entries);

        std::uint64_t sink = 0;
        std::vector<Variant> variants{
            { "load", [&](Leftover& a_out) { load_into(a_out, fresh_path, fresh_version); }, {} },
            { "literal", [&](Leftover& a_out) { run_literal_stream(a_out, fresh_path); }, {} },
            { "floor", [&](Leftover& a_out) { run_floor(a_out, fresh_path, a_entries); }, {} },
            { "decode",
                [&](Leftover& a_out) {
                    const auto header = REL::database::read_header(file);
                    const auto result = REL::database::decode_entries(std::span(file).subspan(header.entries_offset),
                        header.header.pointer_size, warm);
                    sink += result.decoded;
                    a_out.table = warm;
                },
                {} },
            { "attach", [&](Leftover& a_out) { load_into(a_out, kept_path, kept_version); }, {} },
            { "header", [&](Leftover&) { sink += run_header_only(fresh_path); }, {} },
            { "bare", [&](Leftover& a_out) { run_bare_attach(a_out, kept_path, kept_name); }, {} },
        };

        std::vector<std::size_t> order(variants.size());
        std::iota(order.begin(), order.end(), std::size_t{ 0 });
        std::mt19937 shuffler(a_index);
        for (int round = 0; round < a_rounds; ++round) {
            std::shuffle(order.begin(), order.end(), shuffler);
            for (const auto k : order) {
                auto& variant = variants[k];
                Leftover leftover;
                const auto start = clock_type::now();
                variant.run(leftover);
                const std::chrono::duration<double, std::milli> took = clock_type::now() - start;
                variant.ms.push_back(took.count());
                // Checked on the first round in full and on every round at both ends, outside the timing.
                if (std::string_view(variant.name) != "header") {
                    const auto t = leftover.table;
                    const bool floor = std::string_view(variant.name) == "floor";
                    check(t.size() == a_entries, std::string(variant.name) + ": wrong number of entries");
                    if (!floor && t.size() == a_entries && a_entries > 0) {
                        check(t.front() == table.front() && t.back() == table.back(),
                            std::string(variant.name) + ": wrong first or last entry");
                        if (round == 0) {
                            check(std::ranges::equal(t, table), std::string(variant.name) + ": the table differs");
                        }
                    }
                }
            }
        }
        std::filesystem::remove(fresh_path);
        std::filesystem::remove(kept_path);

        auto find = [&](std::string_view a_name) -> Variant& {
            return *std::find_if(variants.begin(), variants.end(), [&](const Variant& v) { return v.name == a_name; });
        };
        std::printf("\n%zu entries, %zu bytes, %zu scaled, %zu absolute 32-bit offsets; %d rounds\n", a_entries,
            file.size(), stats.scaled, stats.offset_codes[7], a_rounds);
        std::printf("  %-8s %11s %11s\n", "variant", "median ms", "ns/entry");
        for (const auto& v : variants) {
            const auto m = bench::median(v.ms);
            std::printf("  %-8s %11.3f %11.2f\n", v.name, m,
                a_entries ? m * 1e6 / static_cast<double>(a_entries) : 0.0);
        }
        struct Ratio
        {
            const char* label;
            const char* over;
            const char* under;
            const char* goal;
        };
        const Ratio ratios[] = {
            { "load / floor", "load", "floor", "goal <= 1.0, stretch <= 0.8" },
            { "literal / load", "literal", "load", "" },
            { "attach / header", "attach", "header", "goal <= 2" },
            { "attach / bare", "attach", "bare", "" },
            { "bare / header", "bare", "header", "" },
        };
        std::printf("  %-16s %7s %7s %7s\n", "ratio", "min", "median", "max");
        for (const auto& r : ratios) {
            const auto spread = bench::ratio_spread(find(r.over).ms, find(r.under).ms);
            std::printf("  %-16s %7.3f %7.3f %7.3f  %s\n", r.label, spread.min, spread.median, spread.max, r.goal);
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
        // Larger tables take long enough per round that fewer rounds give a steady median.
        run_size(entries, entries > 1'000'000 ? std::max(3, rounds / 3) : rounds, index++);
    }
    return g_failed ? 1 : 0;
}
