#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include <windows.h>

#include "Handle.h"
#include "REL/IDDatabase.h"
#include "RelTestSupport.h"
#include "addresslib/Writer.h"

namespace
{
    using REL::database::id_offset;
    using reltest::probe;
    using reltest::run_probe;
    using testing::HasSubstr;
    using testsupport::Handle;

    // Two processes of the same build load a 1,000,000-entry library into one shared table, started at the
    // same moment or one after the other; each must see the whole sorted table right after its load and
    // still when both have loaded.
    TEST(SharedTable, TwoProcessesLoadingAtOnceBothGetTheFinishedTable)
    {
        const reltest::TempFolder temp{ L"race" };
        const auto table = addresslib::make_sample_table(1'000'000, 12);
        struct Case
        {
            const char* what;
            bool descending;
            DWORD delays[2];  // ms after the start
        };
        const Case cases[] = {
            { "ascending, together", false, { 0, 0 } },
            { "ascending, 5 ms apart", false, { 0, 5 } },
            { "ascending, 20 ms apart", false, { 0, 20 } },
            { "descending, together", true, { 0, 0 } },
            { "descending, 5 ms apart", true, { 0, 5 } },
            { "descending, 20 ms apart", true, { 0, 20 } },
        };
        constexpr int kRounds = 5;

        int index = 0;
        for (const auto& c : cases) {
            const REL::Version version{ 7, 20, static_cast<std::uint16_t>(index++), 0 };
            std::vector<id_offset> entries = table;
            if (c.descending) {
                std::reverse(entries.begin(), entries.end());
            }
            const auto path = temp.path() / (std::to_wstring(index) + L".bin");
            ASSERT_TRUE(addresslib::write_file(path, addresslib::make_file({ version }, entries)));

            for (int round = 0; round < kRounds; ++round) {
                const auto prefix = L"Quillfern-Race-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                    std::to_wstring(index) + L"-" + std::to_wstring(round);
                const Handle ready{ ::CreateSemaphoreW(nullptr, 0, 2, (prefix + L"-ready").c_str()) };
                const Handle start{ ::CreateEventW(nullptr, TRUE, FALSE, (prefix + L"-start").c_str()) };
                const Handle loaded{ ::CreateSemaphoreW(nullptr, 0, 2, (prefix + L"-loaded").c_str()) };
                const Handle finish{ ::CreateEventW(nullptr, TRUE, FALSE, (prefix + L"-finish").c_str()) };
                ASSERT_TRUE(ready.value && start.value && loaded.value && finish.value);

                testsupport::ChildResult results[2];
                std::thread racers[2];
                for (int i = 0; i < 2; ++i) {
                    racers[i] = std::thread([&, i] {
                        results[i] = run_probe(probe("rel_probe"),
                            L"race \"" + path.wstring() + L"\" " + std::filesystem::path(version.string()).wstring() +
                                L" " + prefix + L" " + std::to_wstring(c.delays[i]),
                            temp.path());
                    });
                }
                // A racer that ends early never signals; the waits are bounded so the round still ends.
                bool all_ready = true;
                for (int i = 0; i < 2; ++i) {
                    all_ready = ::WaitForSingleObject(ready.value, 60'000) == WAIT_OBJECT_0 && all_ready;
                }
                ::SetEvent(start.value);
                for (int i = 0; i < 2 && all_ready; ++i) {
                    ::WaitForSingleObject(loaded.value, 60'000);
                }
                ::SetEvent(finish.value);
                for (auto& racer : racers) {
                    racer.join();
                }
                for (const auto& result : results) {
                    EXPECT_EQ(result.exitCode, 0u) << c.what << ", round " << round << "\n" << result.output;
                    EXPECT_THAT(result.output, testing::HasSubstr("wrong entries after load 0 at the end 0\n"))
                        << c.what << ", round " << round;
                }
            }
        }
    }

    enum class Lock
    {
        abandoned,
        none,
        held
    };
    // The tables a peer that marks nothing leaves (finished, unsorted, zeros: just the entries), the ones a maker
    // of this framework that ended early leaves (the record page with the file's identity, but no mark), and one
    // this framework made and marked.
    enum class Table
    {
        none,
        finished,
        unsorted,
        zeros,
        unmarked_finished,
        unmarked_unsorted,
        marked
    };

    struct LockRun
    {
        testsupport::ChildResult result;
        std::chrono::steady_clock::duration waited;
        std::string table_name;
        std::string lock_name;
    };

    // A probe loads a 1000-entry library of build 7.21.a_case.0 after the test has left the table's lock and
    // the table itself as another process would have.
    LockRun load_after(Lock a_lock, Table a_table, std::uint16_t a_case, const wchar_t* a_lock_timeout_ms = L"")
    {
        const reltest::TempFolder temp{ L"lock-" + std::to_wstring(a_case) };
        const auto entries = addresslib::make_sample_table(1000, 13);
        const REL::Version version{ 7, 21, a_case, 0 };
        const auto path = temp.path() / L"lib.bin";
        EXPECT_TRUE(addresslib::write_file(path, addresslib::make_file({ version }, entries)));
        LockRun run;
        // the names a probe's database uses before any platform is known: "-1"
        run.table_name = "Quillfern-Offsets-v2-" + version.string("-") + "--1";
        run.lock_name = run.table_name + "-Lock";

        Handle table;
        REL::IDDatabase made;
        if (a_table == Table::marked) {
            made.load_file(path.wstring(), version);
        } else if (a_table != Table::none) {
            const bool room = a_table == Table::unmarked_finished || a_table == Table::unmarked_unsorted;
            // 1000 entries fill 16,000 bytes; the record page starts on the next page boundary.
            constexpr DWORD record_at = 16'384;
            const auto bytes = static_cast<DWORD>(room ? record_at + 4096 : entries.size() * sizeof(id_offset));
            table.value = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, bytes,
                std::filesystem::path(run.table_name).c_str());
            auto* view = static_cast<id_offset*>(::MapViewOfFile(table.value, FILE_MAP_WRITE, 0, 0, 0));
            EXPECT_TRUE(view);
            if (view && (a_table == Table::finished || a_table == Table::unmarked_finished)) {
                std::copy(entries.begin(), entries.end(), view);
            } else if (view && (a_table == Table::unsorted || a_table == Table::unmarked_unsorted)) {
                std::copy(entries.rbegin(), entries.rend(), view);
            }
            if (view && room) {
                // What a maker of this file writes first: the count, the file's size and digest, but no mark.
                const auto file = addresslib::make_file({ version }, entries);
                const auto identity = REL::database::make_table_identity(file, file.size(), entries.size());
                const std::uint64_t record[4] = { 0, identity.count, identity.file_size, identity.digest };
                std::memcpy(reinterpret_cast<std::uint8_t*>(view) + record_at, record, sizeof(record));
            }
            ::UnmapViewOfFile(view);
        }

        // A mutex is abandoned when the thread that owns it ends; the held one is owned until the probe ends.
        const Handle lock{ ::CreateMutexW(nullptr, FALSE, std::filesystem::path(run.lock_name).c_str()) };
        const Handle done{ ::CreateEventW(nullptr, TRUE, FALSE, nullptr) };
        const Handle owning{ ::CreateEventW(nullptr, TRUE, FALSE, nullptr) };
        EXPECT_TRUE(lock.value);
        std::thread owner;
        if (a_lock != Lock::none) {
            owner = std::thread([&] {
                ::WaitForSingleObject(lock.value, INFINITE);
                ::SetEvent(owning.value);
                if (a_lock == Lock::held) {
                    ::WaitForSingleObject(done.value, INFINITE);
                    ::ReleaseMutex(lock.value);
                }
            });
            ::WaitForSingleObject(owning.value, INFINITE);
            if (a_lock == Lock::abandoned) {
                owner.join();
            }
        }

        const auto started = std::chrono::steady_clock::now();
        run.result = run_probe(probe("rel_probe"),
            L"load \"" + path.wstring() + L"\" " + std::filesystem::path(version.string()).wstring() + L" " +
                a_lock_timeout_ms,
            temp.path());
        run.waited = std::chrono::steady_clock::now() - started;
        ::SetEvent(done.value);
        if (owner.joinable()) {
            owner.join();
        }
        return run;
    }

    // The table another process made, as the next plug-in meets it: made under the lock by a process that
    // ended before releasing it (the lock comes back abandoned, or, when a plug-in that went on to check the mark
    // kept the table alive, not at all), or made by a peer that takes no lock. A marked table is attached at
    // once, even while the lock is held.
    TEST(SharedTable, TablesLeftUnfinishedByAnEndedMakerAreRefused)
    {
        struct Case
        {
            const char* what;
            Lock lock;
            Table table;
            const char* reason;  // of the fatal report; null when the load succeeds
        };
        const Case cases[] = {
            { "abandoned, no table left", Lock::abandoned, Table::none, nullptr },
            { "abandoned, finished table", Lock::abandoned, Table::finished, nullptr },
            { "abandoned, unsorted table", Lock::abandoned, Table::unsorted, "its entries are not sorted by ID" },
            { "abandoned, untouched table", Lock::abandoned, Table::zeros, "it holds no IDs" },
            { "no lock, unsorted table: taken as it is", Lock::none, Table::unsorted, nullptr },
            { "no lock, finished table without its mark", Lock::none, Table::unmarked_finished, nullptr },
            { "no lock, unsorted table without its mark", Lock::none, Table::unmarked_unsorted,
                "its entries are not sorted by ID" },
            { "lock held, marked table", Lock::held, Table::marked, nullptr },
        };
        std::uint16_t index = 0;
        for (const auto& c : cases) {
            const auto run = load_after(c.lock, c.table, index++);
            EXPECT_LT(run.waited, std::chrono::seconds(20)) << c.what;
            if (!c.reason) {
                EXPECT_EQ(run.result.exitCode, 0u) << c.what << "\n" << run.result.output;
                EXPECT_THAT(run.result.output, testing::EndsWith("loaded 1000\n")) << c.what;
            } else {
                EXPECT_EQ(run.result.exitCode, 1u) << c.what << "\n" << run.result.output;
                EXPECT_THAT(run.result.output,
                    HasSubstr(reltest::critical("The shared address table \"" + run.table_name +
                                                "\" was left unfinished "
                                                "by a process that ended while making it: " +
                                                c.reason + ".")))
                    << c.what;
            }
        }
    }

    // The wait is bounded by the load's option, 30 s unless a caller asks for less; a test waits 2 s of it.
    TEST(SharedTable, TheWaitForALockHeldElsewhereIsBounded)
    {
        EXPECT_EQ(REL::database::load_options{}.lock_timeout, std::chrono::seconds(30));

        const auto run = load_after(Lock::held, Table::none, 100, L"2000");
        EXPECT_EQ(run.result.exitCode, 1u) << run.result.output;
        EXPECT_THAT(run.result.output,
            HasSubstr(reltest::critical("Timed out after 2 seconds waiting for the lock \"" + run.lock_name +
                                        "\" of the shared address table \"" + run.table_name +
                                        "\": another process holds it "
                                        "while it makes the table.")));
        EXPECT_GT(run.waited, std::chrono::milliseconds(1900));
        EXPECT_LT(run.waited, std::chrono::seconds(20));
    }
}
