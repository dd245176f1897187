// The whole plug-in load with a large address library: the stand-in extender's LoadLibrary of Quillfern.dll,
// stripped as in the players' archive, and its SFSEPlugin_Load, against load_file of the same library alone.
// Each round runs both, in an order that rotates from round to round; FreeLibrary and the unmapping of
// load_file's table come after the clock stops.
// Printed: the median of each part and min/median/max over the rounds of plugin load / load_file.
// Exits 1 when the plug-in does not load, its shared table is not the library's, or the table outlives the
// plug-in (every round must make it anew); timings never change the exit code.
//
//   wine plugin_load_bench.exe [rounds, default 15] [entries, default 1000000]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

#include "Spread.h"

#include "AddressLibrary.h"
#include "BoxCapture.h"
#include "Documents.h"
#include "Extender.h"
#include "REL/AddressLibraryNames.h"
#include "REL/IDDatabase.h"
#include "REL/Module.h"
#include "SFSE/Interfaces.h"

namespace
{
    using clock_type = std::chrono::steady_clock;
    using ms = std::chrono::duration<double, std::milli>;

    std::filesystem::path own_folder()
    {
        std::wstring path(32'768, L'\0');
        path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
        return std::filesystem::path(path).parent_path();
    }

    bool g_failed = false;

    void check(bool a_holds, const char* a_what)
    {
        if (!a_holds) {
            std::fprintf(stderr, "plugin_load_bench: %s\n", a_what);
            g_failed = true;
        }
    }

    // The file's table as a finished shared table holds it.
    std::vector<REL::database::id_offset> expected_table(const std::filesystem::path& a_path)
    {
        REL::IDDatabase database;
        database.load_file(a_path.wstring(), REL::Module::get().version());
        return { database.table().begin(), database.table().end() };
    }

    // Whether the named table exists and, when a_expected is given, holds exactly it.
    bool table_matches(const std::wstring& a_name, const std::vector<REL::database::id_offset>* a_expected)
    {
        const auto mapping = ::OpenFileMappingW(FILE_MAP_READ, FALSE, a_name.c_str());
        if (!mapping) {
            return false;
        }
        bool same = true;
        if (a_expected) {
            const auto* view = static_cast<const REL::database::id_offset*>(
                ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, a_expected->size() * sizeof(REL::database::id_offset)));
            same = view && std::equal(a_expected->begin(), a_expected->end(), view);
            if (view) {
                ::UnmapViewOfFile(view);
            }
        }
        ::CloseHandle(mapping);
        return same;
    }
}

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::stoi(argv[1]) : 15;
    const auto entries = argc > 2 ? static_cast<std::uint32_t>(std::stoul(argv[2])) : 1'000'000u;
    if (rounds < 1 || entries < 5) {
        std::fprintf(stderr, "usage: plugin_load_bench [rounds] [entries, at least 5]\n");
        return 2;
    }

    // The game's folder: the library of the Microsoft Store edition (no steam_api64.dll to load) and the
    // plug-ins' Documents folder, where their log goes.
    const auto dll = own_folder() / L"Quillfern.dll";
    const auto folder = std::filesystem::temp_directory_path() /
                        ("quillfern-load-bench-" + std::to_string(::GetCurrentProcessId()));
    std::filesystem::create_directories(folder / L"Documents");
    if (!::SetCurrentDirectoryW(folder.c_str())) {
        std::fprintf(stderr, "cannot enter %s\n", folder.string().c_str());
        return 1;
    }
    sandbox::LibraryOptions library;
    library.msstore = true;
    library.entries = entries;
    if (!sandbox::write_address_library(sandbox::LibraryKind::valid, library)) {
        return 1;
    }
    sandbox::configure_documents({ folder / L"Documents" });
    auto& extender = sandbox::Extender::get();
    extender.configure({});

    const auto& version = REL::Module::get().version();
    const auto path = folder / L"Data" / L"SFSE" / L"Plugins" /
                      REL::database::addresslib_file_name(version, REL::Platform::msstore);
    const auto table_name =
        std::filesystem::path(REL::database::shared_table_name(version, REL::Platform::msstore)).wstring();
    const auto expected = expected_table(path);
    check(expected.size() == entries, "the library does not hold the entries asked for");

    std::vector<double> load_library_ms, plugin_load_ms, whole_ms, load_file_ms;
    SFSE::PluginHandle handle = 1;
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            if ((round + k) % 2 == 0) {
                const auto start = clock_type::now();
                const auto module = ::LoadLibraryW(dll.c_str());
                const auto loaded = clock_type::now();
                check(module != nullptr, "Quillfern.dll does not load");
                if (!module) {
                    return 1;
                }
                // The stand-in extender's own set-up of the module, outside the clock.
                sandbox::capture_message_boxes(module, sandbox::BoxShow::kPrinted);
                sandbox::redirect_documents(module);
                using load_t = bool (*)(const SFSE::LoadInterface*);
                const auto load = reinterpret_cast<load_t>(
                    reinterpret_cast<void*>(::GetProcAddress(module, "SFSEPlugin_Load")));
                check(load != nullptr, "no SFSEPlugin_Load");
                const auto* intfc = extender.begin_load(handle++);
                const auto entered = clock_type::now();
                const bool ok = load && load(intfc);
                const auto done = clock_type::now();
                extender.end_load();
                check(ok, "SFSEPlugin_Load returned false");
                load_library_ms.push_back(ms(loaded - start).count());
                plugin_load_ms.push_back(ms(done - entered).count());
                whole_ms.push_back(ms(loaded - start + done - entered).count());

                check(table_matches(table_name, round == 0 ? &expected : nullptr),
                    "the plug-in's shared table is not the library's");
                ::FreeLibrary(module);
                check(!table_matches(table_name, nullptr), "the shared table outlives the plug-in");
            } else {
                std::optional<REL::IDDatabase> database;
                const auto start = clock_type::now();
                database.emplace();
                database->load_file(path.wstring(), version);
                const auto done = clock_type::now();
                load_file_ms.push_back(ms(done - start).count());
                check(database->table().size() == entries && database->table().back() == expected.back(),
                    "load_file's table is not the library's");
            }
        }
    }
    std::error_code ec;
    std::filesystem::current_path(std::filesystem::temp_directory_path(), ec);
    std::filesystem::remove_all(folder, ec);

    std::printf("%u entries, %d rounds\n", entries, rounds);
    std::printf("  %-34s %9s\n", "part", "median ms");
    std::printf("  %-34s %9.3f\n", "LoadLibrary", bench::median(load_library_ms));
    std::printf("  %-34s %9.3f\n", "SFSEPlugin_Load", bench::median(plugin_load_ms));
    std::printf("  %-34s %9.3f\n", "plugin load (both)", bench::median(whole_ms));
    std::printf("  %-34s %9.3f\n", "load_file alone", bench::median(load_file_ms));
    std::printf("  %-34s %7s %7s %7s\n", "ratio", "min", "median", "max");
    const auto ratio = bench::ratio_spread(whole_ms, load_file_ms);
    std::printf("  %-34s %7.3f %7.3f %7.3f  goal <= 1.2\n", "plugin load / load_file", ratio.min, ratio.median,
        ratio.max);
    return g_failed ? 1 : 0;
}
