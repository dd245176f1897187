// The plug-in's load of an address library, as a program, to measure versionlib against it:
//   loader_bench make FILE COUNT [--reversed] [--shift N]
//                                     writes a realistic file of COUNT entries that holds the plug-in's IDs;
//                                     --reversed writes them in descending ID order (a file that needs its sort),
//                                     --shift adds N to every offset (for a diff that moves every ID)
//   loader_bench load FILE [RUNS]     reads the file and unpacks it the way the plug-in's loader does: the whole
//                                     file in one read, the header, the count check, one decoding pass straight
//                                     into fresh memory (the plug-in's new shared table), the sort only when the
//                                     IDs do not ascend. With RUNS it also prints the median time of that work.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "GameFacts.h"
#include "REL/detail/AddressLibraryFormat.h"
#include "addresslib/Writer.h"

namespace
{
    namespace database = REL::database;

    std::vector<std::uint8_t> read_all(const char* a_path)
    {
        std::vector<std::uint8_t> bytes;
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(a_path, "rb"), &std::fclose);
        if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) {
            return bytes;
        }
        bytes.resize(static_cast<std::size_t>(std::ftell(file.get())));
        std::rewind(file.get());
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file.get()));
        return bytes;
    }

    // One load; returns the table's first offset so that nothing is optimised away.
    std::uint64_t load(const char* a_path)
    {
        const auto bytes = read_all(a_path);
        const auto header = database::read_header(bytes);
        if (header.result != database::status::ok) {
            std::exit(2);
        }
        const auto rest = std::span(bytes).subspan(header.entries_offset);
        if (!database::count_fits(header.header, rest.size())) {
            std::exit(2);
        }
        const std::size_t count = header.header.address_count;
        const std::unique_ptr<database::id_offset[]> table(new database::id_offset[count ? count : 1]);
        const std::span<database::id_offset> out(table.get(), count);
        const auto decoded = database::decode_entries(rest, header.header.pointer_size, out);
        if (decoded.result != database::status::ok) {
            std::exit(2);
        }
        if (!decoded.ascending) {
            std::sort(out.begin(), out.end(), [](auto& a_lhs, auto& a_rhs) { return a_lhs.id < a_rhs.id; });
        }
        return count ? out[0].offset : 0;
    }
}

int main(int a_argc, char** a_argv)
{
    const std::string mode = a_argc > 2 ? a_argv[1] : "";
    if (mode == "make" && a_argc >= 4) {
        bool reversed = false;
        std::uint64_t shift = 0;
        for (int i = 4; i < a_argc; ++i) {
            const std::string option = a_argv[i];
            if (option == "--reversed") {
                reversed = true;
            } else if (option == "--shift" && i + 1 < a_argc) {
                shift = std::strtoull(a_argv[++i], nullptr, 10);
            } else {
                std::fprintf(stderr, "loader_bench make: unknown option %s\n", option.c_str());
                return 2;
            }
        }
        auto table = addresslib::make_sample_table(std::strtoull(a_argv[3], nullptr, 10), 42);
        for (const auto& routine : GameFacts::kRequiredIDs) {
            const auto id = routine.id;
            const auto at = std::lower_bound(table.begin(), table.end(), id,
                [](const database::id_offset& a_entry, std::uint64_t a_id) { return a_entry.id < a_id; });
            if (at == table.end() || at->id != id) {
                table.insert(at, { id, 0x14'0000 + id * 16 });
            }
        }
        for (auto& entry : table) {
            entry.offset += shift;
        }
        if (reversed) {
            std::reverse(table.begin(), table.end());
        }
        const auto bytes = addresslib::make_file(addresslib::FileSpec{ REL::Version{ 1, 14, 70, 0 } }, table);
        if (!addresslib::write_file(a_argv[2], bytes)) {
            return 1;
        }
        std::printf("%s: %zu entries, %zu bytes\n", a_argv[2], table.size(), bytes.size());
        return 0;
    }
    if (mode == "load" && (a_argc == 3 || a_argc == 4)) {
        if (a_argc == 3) {
            return load(a_argv[2]) == 0xFFFF'FFFF'FFFF'FFFF ? 1 : 0;
        }
        const auto runs = std::max(1, std::atoi(a_argv[3]));
        std::vector<double> ms;
        std::uint64_t sink = 0;
        for (int i = 0; i < runs; ++i) {
            const auto start = std::chrono::steady_clock::now();
            sink += load(a_argv[2]);
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(ms.begin(), ms.end());
        std::printf("load %s: median %.3f ms, min %.3f ms, max %.3f ms over %d runs (%llu)\n", a_argv[2],
            ms[ms.size() / 2], ms.front(), ms.back(), runs, static_cast<unsigned long long>(sink & 1));
        return 0;
    }
    std::fprintf(stderr,
        "usage: loader_bench make FILE COUNT [--reversed] [--shift N] | loader_bench load FILE [RUNS]\n");
    return 2;
}
