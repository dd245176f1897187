// Loading a 1,000,000-entry address library: the plug-in's whole load_file into fresh shared memory, against a
// literal field-by-field std::ifstream reader with std::sort, and against the floor of reading the file and
// writing 16 bytes per entry into fresh shared memory. Prints the minimum of several rounds of each.
//
//   wine addresslib_bench.exe [entries] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <windows.h>

#include "REL/IDDatabase.h"
#include "addresslib/Writer.h"

namespace
{
    using REL::database::id_offset;

    const REL::Version kVersion{ 1, 14, 70, 0 };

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

    // (a) The plug-in's own load: one read of the file, one decoding pass into the shared table, no sort when
    // the IDs ascend.
    std::uint64_t run_load_file(const std::filesystem::path& a_path)
    {
        REL::IDDatabase database;  // destroyed at the end of the round, so every round creates the table anew
        database.load_file(a_path.wstring(), kVersion);
        return database.table().back().offset;
    }

    // (b) The reading spelled out literally: a stream with exceptions, every field read on its own, then a sort.
    std::uint64_t run_literal_stream(const std::filesystem::path& a_path)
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

        FreshTable shared(std::uint64_t{ count } * sizeof(id_offset));
        auto* table = shared.table();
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
        return table[count - 1].offset;
    }

    // (c) The floor: the file's bytes into memory in one read, 16 bytes per entry written into fresh shared
    // memory.
    std::uint64_t run_floor(const std::filesystem::path& a_path, std::size_t a_count)
    {
        const auto file = ::CreateFileW(a_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        LARGE_INTEGER size{};
        ::GetFileSizeEx(file, &size);
        std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[static_cast<std::size_t>(size.QuadPart)]);
        DWORD got = 0;
        ::ReadFile(file, bytes.get(), static_cast<DWORD>(size.QuadPart), &got, nullptr);
        ::CloseHandle(file);

        FreshTable shared(std::uint64_t{ a_count } * sizeof(id_offset));
        auto* table = shared.table();
        for (std::size_t i = 0; i < a_count; ++i) {
            table[i] = { i, bytes[i % got] };
        }
        return table[a_count - 1].offset;
    }

    // The decoding pass alone, into memory that is already touched: what the loader costs beyond the floor's
    // page faults of fresh shared memory.
    std::uint64_t run_decode_warm(const std::vector<std::uint8_t>& a_file, std::vector<id_offset>& a_out)
    {
        const auto header = REL::database::read_header(a_file);
        const auto result = REL::database::decode_entries(std::span(a_file).subspan(header.entries_offset),
            header.header.pointer_size, a_out);
        return result.decoded + a_out.back().offset;
    }

    double best_of(int a_rounds, std::uint64_t& a_sink, const std::function<std::uint64_t()>& a_run)
    {
        double best = 1e300;
        for (int i = 0; i < a_rounds; ++i) {
            const auto start = std::chrono::steady_clock::now();
            a_sink ^= a_run();
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            best = std::min(best, took.count());
        }
        return best;
    }
}

int main(int argc, char** argv)
{
    const std::size_t entries = argc > 1 ? std::stoull(argv[1]) : 1'000'000;
    const int rounds = argc > 2 ? std::stoi(argv[2]) : 7;

    const auto table = addresslib::make_sample_table(entries, 2026);
    addresslib::EncodeStats stats;
    const auto file = addresslib::make_file({ kVersion }, table, &stats);
    const auto path = std::filesystem::temp_directory_path() /
                      ("quillfern-bench-" + std::to_string(::GetCurrentProcessId()) + ".bin");
    if (!addresslib::write_file(path, file)) {
        std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
        return 1;
    }
    std::printf("%zu entries, %zu bytes, %zu scaled, %zu absolute 32-bit offsets; best of %d rounds\n", entries,
        file.size(), stats.scaled, stats.offset_codes[7], rounds);

    std::uint64_t sink = 0;
    const auto load = best_of(rounds, sink, [&] { return run_load_file(path); });
    const auto literal = best_of(rounds, sink, [&] { return run_literal_stream(path); });
    const auto floor = best_of(rounds, sink, [&] { return run_floor(path, entries); });
    std::vector<id_offset> warm(entries);
    const auto decode = best_of(rounds, sink, [&] { return run_decode_warm(file, warm); });
    std::filesystem::remove(path);

    std::printf("(a) load_file into fresh shared memory  %9.2f ms\n", load);
    std::printf("(b) literal ifstream + std::sort         %9.2f ms\n", literal);
    std::printf("(c) floor: read file + 16 B per entry    %9.2f ms\n", floor);
    std::printf("    decoding pass alone, warm memory     %9.2f ms\n", decode);
    std::printf("(a) / (c) = %.2f   (goal <= 1.5)\n", load / floor);
    std::printf("(b) / (a) = %.1f   (goal >= 10)\n", literal / load);
    std::printf("(checksum %llu)\n", static_cast<unsigned long long>(sink));
    return 0;
}
