// A first load with helper threads that touch the table's pages: the same table, byte for byte, as the load
// alone, whatever the helpers do: start, fail to start, or start only after the load has returned (as a thread
// started under the loader lock does).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <windows.h>

#include "REL/IDDatabase.h"
#include "RelTestSupport.h"
#include "addresslib/Writer.h"

namespace
{
    using REL::database::id_offset;
    using REL::database::load_options;

    // The table and its mark page as a load left them.
    std::vector<std::byte> snapshot(const REL::IDDatabase& a_database)
    {
        const auto* begin = reinterpret_cast<const std::byte*>(a_database.table().data());
        const auto bytes = a_database.table().size_bytes() + REL::database::shared_table_t::mark_room;
        return { begin, begin + bytes };
    }

    struct Library
    {
        reltest::TempFolder temp{ L"helpers" };
        REL::Version version;
        std::filesystem::path path;
        std::vector<id_offset> sorted;

        Library(std::size_t a_entries, bool a_descending, std::uint16_t a_build) :
            version{ 7, 30, a_build, 0 }, path(temp.path() / L"lib.bin"),
            sorted(addresslib::make_sample_table(a_entries, a_build))
        {
            auto entries = sorted;
            if (a_descending) {
                std::reverse(entries.begin(), entries.end());
            }
            EXPECT_TRUE(addresslib::write_file(path, addresslib::make_file({ version }, entries)));
        }
    };

    // The load with a_options, against the same file loaded alone afterwards into a fresh table.
    void expect_same_as_alone(const Library& a_library, const load_options& a_options, const std::string& a_what)
    {
        std::vector<std::byte> helped;
        {
            REL::IDDatabase database;
            ASSERT_TRUE(database.load_file(a_library.path.wstring(), a_library.version, a_options)) << a_what;
            EXPECT_TRUE(database.made_table()) << a_what;
            EXPECT_TRUE(std::ranges::equal(database.table(), a_library.sorted)) << a_what;
            // finished and marked: another load attaches to it
            REL::IDDatabase second;
            ASSERT_TRUE(second.load_file(a_library.path.wstring(), a_library.version)) << a_what;
            EXPECT_FALSE(second.made_table()) << a_what;
            helped = snapshot(database);
        }
        load_options alone;
        alone.page_helpers = 0;
        REL::IDDatabase database;
        ASSERT_TRUE(database.load_file(a_library.path.wstring(), a_library.version, alone)) << a_what;
        ASSERT_TRUE(database.made_table()) << a_what << ": the helped table outlived its load";
        EXPECT_TRUE(snapshot(database) == helped) << a_what;
    }

    std::atomic<int> g_starts{ 0 };

    bool count_and_start(void (*a_routine)(void*), void* a_context) noexcept
    {
        ++g_starts;
        return REL::database::start_system_thread(a_routine, a_context);
    }

    bool fail_to_start(void (*)(void*), void*) noexcept
    {
        ++g_starts;
        return false;
    }

    bool start_only_the_first(void (*a_routine)(void*), void* a_context) noexcept
    {
        return g_starts++ == 0 && REL::database::start_system_thread(a_routine, a_context);
    }

    TEST(PageHelpers, TheTableIsTheSameAsTheLoadAloneMakes)
    {
        struct Case
        {
            const char* what;
            std::size_t entries;
            bool descending;
            unsigned helpers;
            REL::database::start_thread_t start;
            int least_starts;  // how many helper starts were asked for: the first helper starts the others
            int most_starts;   // unless the load was done by then
        };
        const Case cases[] = {
            { "3 helpers, 1,000,000 entries", 1'000'000, false, 3, &count_and_start, 1, 3 },
            // over 32 MiB: the helpers come from the table's end
            { "3 helpers from the end, 2,200,000 entries", 2'200'000, false, 3, &count_and_start, 1, 3 },
            { "3 helpers, descending, sorted after them", 1'000'000, true, 3, &count_and_start, 1, 3 },
            // a few chunks: the writer meets the helpers early, often at a chunk one of them is touching
            { "3 helpers, 100,000 entries", 100'000, false, 3, &count_and_start, 1, 3 },
            { "1 helper", 300'000, false, 1, &count_and_start, 1, 1 },
            // the load alone; no second start is tried after the first failed
            { "no helper starts", 300'000, false, 3, &fail_to_start, 1, 1 },
            { "only the first helper starts", 1'000'000, false, 3, &start_only_the_first, 1, 3 },
            { "one chunk: no helper", 10'000, false, 3, &count_and_start, 0, 0 },
        };
        std::uint16_t build = 0;
        for (const auto& c : cases) {
            const Library library(c.entries, c.descending, build++);
            load_options options;
            options.page_helpers = c.helpers;
            options.start_thread = c.start;
            g_starts = 0;
            expect_same_as_alone(library, options, c.what);
            EXPECT_GE(g_starts.load(), c.least_starts) << c.what;
            EXPECT_LE(g_starts.load(), c.most_starts) << c.what;
        }
    }

    // A helper that starts only once the load is over, as a thread started under the loader lock does: the load
    // does not wait for it, and it touches nothing of the table, which is gone by then.
    std::atomic<HANDLE> g_go{ nullptr };
    std::vector<std::thread>* g_late = nullptr;

    bool start_late(void (*a_routine)(void*), void* a_context) noexcept
    {
        g_late->emplace_back([a_routine, a_context] {
            ::WaitForSingleObject(g_go.load(), INFINITE);
            a_routine(a_context);
        });
        return true;
    }

    TEST(PageHelpers, AHelperThatStartsAfterTheLoadTouchesNothing)
    {
        const Library library(1'000'000, false, 100);
        const HANDLE go = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_TRUE(go);
        g_go = go;
        std::vector<std::thread> late;
        late.reserve(4);
        g_late = &late;

        load_options options;
        options.page_helpers = 3;
        options.start_thread = &start_late;
        {
            REL::IDDatabase database;
            const auto started = std::chrono::steady_clock::now();
            ASSERT_TRUE(database.load_file(library.path.wstring(), library.version, options));
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
            EXPECT_TRUE(std::ranges::equal(database.table(), library.sorted));
        }
        // the table is unmapped now: a helper that touched it would end the test process
        ::SetEvent(go);
        for (auto& thread : late) {
            thread.join();
        }
        EXPECT_EQ(late.size(), 1u);  // the first helper never ran, so it started no others
        ::CloseHandle(go);
        g_late = nullptr;
    }

    TEST(PageHelpers, ASingleProcessorOrASmallTableGetsNone)
    {
        EXPECT_EQ(REL::database::default_page_helpers(100'000 * sizeof(id_offset)), 0u);
        DWORD_PTR process = 0;
        DWORD_PTR system = 0;
        ASSERT_TRUE(::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system));
        const auto processors = static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
        const auto big = std::uint64_t{ 1'000'000 } * sizeof(id_offset);
        EXPECT_EQ(REL::database::default_page_helpers(big), std::min(2u, processors - 1));
        const auto larger = std::uint64_t{ 32 } * 1024 * 1024 + 1;
        EXPECT_EQ(REL::database::default_page_helpers(larger), std::min(3u, processors - 1));

        // on one processor, a load starts nothing
        const auto first = process & (~process + 1);
        ASSERT_TRUE(::SetProcessAffinityMask(::GetCurrentProcess(), first));
        EXPECT_EQ(REL::database::default_page_helpers(big), 0u);
        const Library library(1'000'000, false, 200);
        load_options options;
        options.start_thread = &count_and_start;
        g_starts = 0;
        {
            REL::IDDatabase database;
            ASSERT_TRUE(database.load_file(library.path.wstring(), library.version, options));
            EXPECT_TRUE(std::ranges::equal(database.table(), library.sorted));
        }
        EXPECT_EQ(g_starts.load(), 0);
        ASSERT_TRUE(::SetProcessAffinityMask(::GetCurrentProcess(), process));
    }
}
