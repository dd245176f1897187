// A stand-in game executable for scenarios that may end the process: it runs one REL operation and prints
// what it learned, and any fatal report's message arrives on standard output through the default logger.
#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include <windows.h>
#include <shellapi.h>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "REL/IDDatabase.h"
#include "REL/Module.h"
#include "REL/Relocation.h"
#include "REL/detail/ProductVersion.h"

namespace
{
    // Converts in two calls: the first measures, the second fills. The length is passed
    // explicitly, so no terminator is counted or written. For empty text the first call returns 0
    // and the result is an empty string.
    std::string utf8(const std::wstring& a_text)
    {
        const auto length = ::WideCharToMultiByte(CP_UTF8, 0, a_text.data(), static_cast<int>(a_text.size()), nullptr,
            0, nullptr, nullptr);
        std::string out(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, a_text.data(), static_cast<int>(a_text.size()), out.data(), length, nullptr,
            nullptr);
        return out;
    }

    void print(const std::string& a_line)
    {
        std::fwrite(a_line.data(), 1, a_line.size(), stdout);
        std::fputc('\n', stdout);
        // Flushed line by line, so that what was printed survives if a later step ends the
        // process, and keeps its order with the logger's output on the same stream.
        std::fflush(stdout);
    }

    // The file's entries as a finished table holds them.
    std::vector<REL::database::id_offset> expected_table(const std::wstring& a_path)
    {
        // Sharing for reading lets several racers open the same file at once.
        HANDLE file = ::CreateFileW(a_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        LARGE_INTEGER size{};
        ::GetFileSizeEx(file, &size);
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size.QuadPart));
        DWORD got = 0;
        ::ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
        ::CloseHandle(file);
        auto entries = REL::database::read_file(bytes).entries;
        // A file may list its entries in another order, such as descending; the finished table is
        // ordered by ascending ID.
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
        return entries;
    }

    // How many slots of a_table differ from a_expected ("all" when the sizes differ).
    std::string wrong_entries(std::span<const REL::database::id_offset> a_table,
        const std::vector<REL::database::id_offset>& a_expected)
    {
        // The loop below indexes both sequences with one counter, so it may only run when their
        // sizes are equal.
        if (a_table.size() != a_expected.size()) {
            return "all";
        }
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < a_table.size(); ++i) {
            // Compares position by position: two different entries that have changed places count
            // as 2 wrong, not 0.
            wrong += a_table[i] == a_expected[i] ? 0 : 1;
        }
        return std::to_string(wrong);
    }

    // One of the processes of a start-up race: ready, wait for the start, wait a_delay ms, load, check the
    // table; then wait until every racer has loaded and check it again. The test owns the named objects
    // "<prefix>-ready", "-start", "-loaded" and "-finish".
    int race(const std::wstring& a_path, const REL::Version& a_version, const std::wstring& a_prefix, DWORD a_delay)
    {
        // The objects are opened, not created, so a missing one gives null and ends the run with
        // 2. The racer asks only for the right it uses: to release the semaphores and to wait on
        // the events.
        const HANDLE ready = ::OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, (a_prefix + L"-ready").c_str());
        const HANDLE start = ::OpenEventW(SYNCHRONIZE, FALSE, (a_prefix + L"-start").c_str());
        const HANDLE loaded = ::OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, (a_prefix + L"-loaded").c_str());
        const HANDLE finish = ::OpenEventW(SYNCHRONIZE, FALSE, (a_prefix + L"-finish").c_str());
        if (!ready || !start || !loaded || !finish) {
            print("race objects missing");
            return 2;
        }
        // Worked out before the racer reports ready, so that reading and sorting the file takes no
        // time between the start signal and the load.
        const auto expected = expected_table(a_path);
        ::ReleaseSemaphore(ready, 1, nullptr);
        // The limit of 60 seconds keeps a racer from waiting forever when the test has gone away.
        if (::WaitForSingleObject(start, 60'000) != WAIT_OBJECT_0) {
            print("no start");
            return 2;
        }
        ::Sleep(a_delay);
        // Lives until the function returns, so the second check looks at the same table after the
        // other racers have loaded.
        REL::IDDatabase database;
        database.load_file(a_path, a_version);
        // Counted before "-loaded" is released, while other racers may still be at work on their
        // loads.
        const auto after_load = wrong_entries(database.table(), expected);
        ::ReleaseSemaphore(loaded, 1, nullptr);
        if (::WaitForSingleObject(finish, 60'000) != WAIT_OBJECT_0) {
            print("no finish");
            return 2;
        }
        // The second count is taken here, after the finish signal. A race without damage prints 0
        // for both counts.
        print(fmt::format("wrong entries after load {} at the end {}", after_load,
            wrong_entries(database.table(), expected)));
        return 0;
    }

    // The first argument picks the operation, and the rest are its operands. Returns 0 when the
    // operation came to its end and 2 for an unknown command or a race that could not be run.
    // Operands are read with at(), so a missing one throws instead of reading past the vector.
    int run(const std::vector<std::wstring>& a_args)
    {
        const auto& command = a_args.at(0);
        if (command == L"module") {
            const auto& module = REL::Module::get();
            const auto text = module.segment(REL::Segment::text_exec);
            // This function's own address is the sample that must fall inside the code segment.
            const auto here = reinterpret_cast<std::uintptr_t>(&run);
            print(fmt::format("same object {}", &module == &REL::Module::get()));
            print(fmt::format("base matches {}",
                module.base() == reinterpret_cast<std::uintptr_t>(::GetModuleHandleW(nullptr))));
            print(fmt::format("version {}", module.version()));
            print("path " + utf8(module.path()));
            print(fmt::format("code holds this routine {}",
                text.address() <= here && here < text.address() + text.size()));
            return 0;
        }
        if (command == L"load") {
            REL::IDDatabase database;
            const auto version = REL::detail::parse_product_version(a_args.at(2)).version;
            REL::database::load_options options;
            // Without a fourth argument the lock timeout keeps the default of load_options.
            if (a_args.size() > 3) {
                options.lock_timeout = std::chrono::milliseconds(std::stoul(a_args.at(3)));
            }
            database.load_file(a_args.at(1), version, options);
            print(fmt::format("loaded {}", database.table().size()));
            return 0;
        }
        if (command == L"check") {
            REL::IDDatabase database;
            const auto version = REL::detail::parse_product_version(a_args.at(2)).version;
            database.load_file(a_args.at(1), version);
            // "made" tells whether this process built the table or attached to one that was
            // already there; "wrong" is "all" when the sizes differ.
            print(fmt::format("loaded {} wrong {} made {}", database.table().size(),
                wrong_entries(database.table(), expected_table(a_args.at(1))), database.made_table()));
            return 0;
        }
        if (command == L"race") {
            const auto version = REL::detail::parse_product_version(a_args.at(2)).version;
            return race(a_args.at(1), version, a_args.at(3), static_cast<DWORD>(std::stoul(a_args.at(4))));
        }
        if (command == L"get") {
            // Takes no path or version: the process-wide database finds its file by itself.
            const auto& database = REL::IDDatabase::get();
            print(fmt::format("loaded {} platform {}", database.table().size(), REL::to_string(database.platform())));
            return 0;
        }
        if (command == L"resolve") {
            const auto address = REL::id_to_address(std::stoull(a_args.at(1)));
            // The base is subtracted because the executable may be loaded at a different address
            // in each run; the offset stays the same. An ID with offset 16 prints "offset 0x10".
            print(fmt::format("offset 0x{:X}", address - REL::Module::get().base()));
            return 0;
        }
        print("unknown command");
        return 2;
    }
}

int main()
{
    int argc = 0;
    // The wide command line is used because main's own argv is in the ANSI code page and would
    // lose characters from paths outside it.
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    // Skips the program name and copies the strings, because LocalFree releases the block that
    // argv points into.
    const std::vector<std::wstring> args(argv + 1, argv + argc);
    ::LocalFree(argv);
    if (args.empty()) {
        print("usage: rel_probe module | load PATH VERSION [LOCK_TIMEOUT_MS] | check PATH VERSION | race PATH VERSION "
              "PREFIX DELAY | get | resolve ID");
        return 2;
    }

    auto logger = std::make_shared<spdlog::logger>("probe", std::make_shared<spdlog::sinks::stdout_sink_mt>());
    // Gives lines such as "[critical] message", the form that the tests search for in the output.
    logger->set_pattern("[%l] %v");
    // Each message is flushed at once, whatever its level, so a fatal one is out before the
    // process ends.
    logger->flush_on(spdlog::level::trace);
    // Has to be in place before run, whose first REL call may already report an error.
    spdlog::set_default_logger(logger);
    return run(args);
}
