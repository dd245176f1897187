/*
 * Tests how a Relocation turns an ID into an address, first with a resolver passed in, then
 * through the process-wide database. The first test sends many threads to one unresolved site and
 * counts the resolver's calls. The second writes a library whose offsets point at functions of
 * this very program, so a resolved ID can be called and its result checked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <windows.h>

#include "GameFolder.h"
#include "Latch.h"
#include "REL/IDDatabase.h"
#include "REL/Relocation.h"
#include "common/Attributes.h"

namespace
{
    // The two bodies differ, so the linker cannot fold them into one address and a mix-up shows in
    // the result.
    QUILLFERN_NOINLINE int twice(int a_value) { return a_value * 2; }
    QUILLFERN_NOINLINE int thrice(int a_value) { return a_value * 3; }

    // Gives the distance from the image base, the form in which a library stores addresses;
    // id_to_address adds the base again.
    std::uint64_t offset_of(int (*a_function)(int))
    {
        return reinterpret_cast<std::uintptr_t>(a_function) -
               reinterpret_cast<std::uintptr_t>(::GetModuleHandleW(nullptr));
    }

    std::atomic<int> g_resolutions{ 0 };

    std::uintptr_t slow_resolve(std::uint64_t a_id)
    {
        ++g_resolutions;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // long enough for every thread to arrive
        return static_cast<std::uintptr_t>(a_id * 16);
    }

    TEST(Relocation, ManyThreadsAtANewCallSiteResolveItOnce)
    {
        static REL::Relocation<> site{ REL::ID(4242), &slow_resolve };
        constexpr int kThreads = 16;
        testsupport::Latch start{ kThreads };
        std::vector<std::uintptr_t> seen(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                // Each thread writes only its own element of a vector sized beforehand, so no lock
                // is needed.
                seen[i] = site.address();
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(g_resolutions.load(), 1);
        for (const auto address : seen) {
            EXPECT_EQ(address, 4242u * 16);
        }
        // A later call uses the stored address: the count stays at 1.
        EXPECT_EQ(site.address(), 4242u * 16);
        EXPECT_EQ(g_resolutions.load(), 1);
    }

    // The process-wide database loads once, so the whole run against this program's own library is one test:
    // its IDs lead to this program's own routines.
    TEST(Relocation, ResolvesThroughTheGameLibraryToRealCode)
    {
        // Must come before the first use of the database, which loads once. ID 300 is listed twice
        // on purpose.
        const testsupport::GameFolder game{ "relocation", REL::Version{ 1, 0, 2, 0 },
            { { 10, 0x10 }, { 200, offset_of(&twice) }, { 300, offset_of(&thrice) }, { 300, offset_of(&twice) } } };

        const auto base = reinterpret_cast<std::uintptr_t>(::GetModuleHandleW(nullptr));
        EXPECT_EQ(REL::id_to_address(10), base + 0x10);
        EXPECT_EQ(REL::ID(200).address(), reinterpret_cast<std::uintptr_t>(&twice));
        EXPECT_EQ(REL::find_address(10), base + 0x10);
        EXPECT_FALSE(REL::find_address(11).has_value());

        using func_t = int (*)(int);
        static REL::Relocation<func_t> call_twice{ REL::ID(200) };
        static REL::Relocation<func_t> first_of_two{ REL::ID(300) };
        EXPECT_EQ(call_twice(21), 42);
        // For a repeated ID the first entry counts: thrice gives 15, where twice would give 10.
        EXPECT_EQ(first_of_two(5), 15);
        EXPECT_EQ(call_twice.get(), &twice);

        const auto& database = REL::IDDatabase::get();
        EXPECT_EQ(&database, &REL::IDDatabase::get());
        EXPECT_EQ(database.platform(), REL::Platform::msstore);
        // Both entries for ID 300 stay in the table, hence 4 and not 3.
        EXPECT_EQ(database.table().size(), 4u);
    }
}
