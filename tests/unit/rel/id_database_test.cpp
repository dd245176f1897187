/*
 * Tests REL::IDDatabase against address library files that each test writes into its own temporary
 * folder. Loads and lookups that should succeed mostly run in the test process, where the table is
 * compared with the entries written. Failures that end the process run in a probe program, and the
 * test then checks its exit code and the fatal text in its output. Tables sit in shared memory
 * whose name contains the version, so the load tests give every file its own version except where
 * attaching to an existing table is the point.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include <windows.h>

#include "REL/IDDatabase.h"
#include "RelTestSupport.h"
#include "addresslib/Writer.h"

namespace
{
    using REL::database::id_offset;
    using reltest::critical;
    using reltest::probe;
    using reltest::run_probe;
    using testing::HasSubstr;

    // The full text expected when a file can't be read as an address library. It is matched word
    // for word, so a change to the library's message has to be made here too.
    std::string unreadable(const std::string& a_path, const std::string& a_version, const std::string& a_platform)
    {
        return "Failed to locate an appropriate address library with the path: " + a_path +
               "\nThis means you are either missing the address library for this specific version of the game or "
               "running on unsupported platform.\nPlease continue to the mod page for address library to download "
               "an appropriate version or platform. \nIf one is not available, then it is likely that address "
               "library has not yet added support for this version of the game or this platform.\nCurrent version: " +
               a_version + "\nCurrent platform: " + a_platform;
    }

    // The ID is part of the matched text, so a report that names a different ID from the one asked
    // for fails the test.
    std::string not_found(std::uint64_t a_id)
    {
        return "Failed to find the id within the address library: " + std::to_string(a_id) +
               "\nCompiled IDDatabase version: 2\nThis means this script extender plugin is incompatible with the "
               "address library for this version of the game, and thus does not support it.";
    }

    // Owns a named shared memory made before a probe runs, as another plug-in's table would be.
    struct ExistingTable
    {
        HANDLE handle;
        // INVALID_HANDLE_VALUE asks for memory backed by the paging file instead of a file on
        // disk. The size is passed in two halves, 0 for the high one and a_bytes for the low one.
        // The name lets the probe, a separate process, reach the same memory.
        ExistingTable(const std::wstring& a_name, DWORD a_bytes) :
            handle(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, a_bytes, a_name.c_str()))
        {}
        // One object owns the handle; a copy would close it a second time.
        ExistingTable(const ExistingTable&) = delete;
        ExistingTable& operator=(const ExistingTable&) = delete;
        ~ExistingTable() { ::CloseHandle(handle); }
    };

    // Shared by several tests and expected to be in ascending ID order: the sorting test reverses
    // it for the file and compares the loaded table with it unreversed.
    const std::vector<id_offset> kTable = addresslib::make_sample_table(1000, 11);

    TEST(IDDatabaseLoad, DescendingEntriesComeOutSorted)
    {
        // Declared before the database, so it is destroyed after it: whatever the database holds
        // of the file is released before the folder is removed.
        const reltest::TempFolder temp{ L"sorted" };
        const REL::Version version{ 7, 1, 0, 0 };
        std::vector<id_offset> entries(kTable.rbegin(), kTable.rend());
        const auto path = temp.path() / L"lib.bin";
        ASSERT_TRUE(addresslib::write_file(path, addresslib::make_file({ version }, entries)));

        REL::IDDatabase database;
        EXPECT_TRUE(database.load_file(path.wstring(), version));
        // This has to stop the test on a mismatch, because the three-iterator std::equal below
        // reads as many entries from the loaded table as kTable has and would run past the end of
        // a shorter one.
        ASSERT_EQ(database.table().size(), kTable.size());
        EXPECT_TRUE(std::equal(kTable.begin(), kTable.end(), database.table().begin()));
        EXPECT_EQ(database.id2offset(kTable.front().id), kTable.front().offset);
        EXPECT_EQ(database.id2offset(kTable.back().id), kTable.back().offset);
    }

    // The second name goes on past the start of the file that is read for the header, in a file large enough
    // to be mapped rather than read whole.
    TEST(IDDatabaseLoad, LongHeaderNameIsSkipped)
    {
        const reltest::TempFolder temp{ L"longname" };
        std::uint16_t patch = 0;
        for (const std::size_t length : { 300, 100'000 }) {
            const REL::Version version{ 7, 3, patch++, 0 };
            const auto path = temp.path() / (std::to_wstring(length) + L".bin");
            ASSERT_TRUE(
                addresslib::write_file(path, addresslib::make_file({ version, 8, std::string(length, 'x') }, kTable)));

            REL::IDDatabase database;
            EXPECT_TRUE(database.load_file(path.wstring(), version)) << length;
            // With both end iterators given, std::equal also compares the lengths, so a table with
            // missing or extra entries fails as well.
            EXPECT_TRUE(std::equal(kTable.begin(), kTable.end(), database.table().begin(), database.table().end()))
                << length;
        }
    }

    // The damage lies past the start an attach reads (and digests), in a file too large to be read whole.
    TEST(IDDatabaseLoad, ASecondLoadAttachesToTheTableAndReadsNoEntries)
    {
        const reltest::TempFolder temp{ L"attach" };
        const REL::Version version{ 7, 2, 0, 0 };
        const auto table = addresslib::make_sample_table(40'000, 11);
        const auto good = temp.path() / L"good.bin";
        const auto damaged = temp.path() / L"damaged.bin";
        ASSERT_TRUE(addresslib::write_file(good, addresslib::make_file({ version }, table)));
        const auto damaged_bytes = addresslib::make_damaged_file({ version }, table, addresslib::Damage::bad_type_byte);
        // Guards the premise of the test: with a file of 65,536 bytes or fewer, the damage might
        // fall within the part that an attach does read.
        ASSERT_GT(damaged_bytes.size(), 64u * 1024);
        ASSERT_TRUE(addresslib::write_file(damaged, damaged_bytes));

        // Both databases live until the end of the test. Named shared memory disappears once its
        // last handle and view are closed, so the first must still be there when the second loads.
        REL::IDDatabase first;
        REL::IDDatabase second;
        EXPECT_TRUE(first.load_file(good.wstring(), version));
        // The same kind of damage ends a probe with "unhandled type" in the damaged-file test.
        // Success here therefore means the entries were not decoded again, and the comparison
        // below shows they equal those of the good file.
        EXPECT_TRUE(second.load_file(damaged.wstring(), version));
        EXPECT_FALSE(second.made_table());
        EXPECT_NE(first.table().data(), second.table().data());  // its own view of the same memory
        EXPECT_TRUE(std::equal(table.begin(), table.end(), second.table().begin(), second.table().end()));
    }

    TEST(IDDatabaseLoad, DuplicateIdsResolveToTheFirst)
    {
        const reltest::TempFolder temp{ L"dups" };
        const REL::Version version{ 7, 4, 0, 0 };
        const auto path = temp.path() / L"lib.bin";
        // ID 9 is stored twice, with 0x90 ahead of 0x91. A search that stopped at whichever match
        // it met could return 0x91, so the lookups below require the earlier entry.
        ASSERT_TRUE(addresslib::write_file(path,
            addresslib::make_file({ version },
                std::vector<id_offset>{ { 5, 0x50 }, { 9, 0x90 }, { 9, 0x91 }, { 12, 0xC0 } })));
        REL::IDDatabase database;
        database.load_file(path.wstring(), version);
        EXPECT_EQ(database.id2offset(9), 0x90u);
        EXPECT_EQ(database.id2offset(5), 0x50u);
        EXPECT_EQ(database.id2offset(12), 0xC0u);

        // The query that a caller can live without: the same offsets, and nothing (no fatal report) for IDs
        // below the first, between two and above the last.
        EXPECT_EQ(database.find_offset(9), 0x90u);
        EXPECT_EQ(database.find_offset(5), 0x50u);
        EXPECT_EQ(database.find_offset(12), 0xC0u);
        for (const std::uint64_t absent : { 4u, 6u, 10u, 13u }) {
            EXPECT_FALSE(database.find_offset(absent).has_value()) << absent;
        }
    }

    // Every way a file can stop the load, each run by a probe that ends with the fatal report. Each case
    // has its own build number, so no case meets another's shared table.
    TEST(IDDatabaseLoad, DamagedFilesEndInTheirFatalMessage)
    {
        using addresslib::Damage;
        const reltest::TempFolder temp{ L"damaged" };
        enum class Fixture
        {
            none,
            // A folder is created at the path where the file would be, and the case's file bytes
            // go unused.
            directory,
            // Shared memory with the table's name exists before the probe starts, at only 4096
            // bytes.
            small_table
        };
        struct Case
        {
            const char* what;
            std::vector<std::uint8_t> file;
            Fixture fixture;
            // A function instead of a finished string, because the path and version that some
            // messages contain are known only once the loop below reaches the case.
            std::function<std::string(const std::string& a_path, const std::string& a_version)> message;
        };
        // Puts the case's position in the array into the third version number: case 5 uses
        // 7.9.5.0.
        auto version_of = [](int a_case) { return REL::Version{ 7, 9, static_cast<std::uint16_t>(a_case), 0 }; };
        auto damaged = [&](int a_case, Damage a_damage) {
            return addresslib::make_damaged_file({ version_of(a_case) }, kTable, a_damage);
        };
        // Large enough to be mapped rather than read whole.
        const auto big_table = addresslib::make_sample_table(50'000, 12);
        // The same damage on a larger table. Cases 3 and 9, and likewise 5 and 10, expect the same
        // message from both ways of reading a file.
        auto big_damaged = [&](int a_case, Damage a_damage) {
            return addresslib::make_damaged_file({ version_of(a_case) }, big_table, a_damage);
        };
        auto with = [&](int a_case, auto a_edit) {
            addresslib::FileSpec spec{ version_of(a_case) };
            a_edit(spec);
            return addresslib::make_file(spec, kTable);
        };
        auto locate = [](const std::string& a_path, const std::string& a_version) {
            return unreadable(a_path, a_version, "Microsoft Store");
        };

        // The number passed to with, damaged or big_damaged must equal the entry's position, since
        // the loop derives the version it asks for from that position. The empty file and the
        // folder pass no number but still take up 4 and 8. An entry inserted in the middle means
        // renumbering those after it, or their headers no longer match the version asked for.
        const Case cases[] = {
            { "format 1", with(0, [](auto& s) { s.format = 1; }), Fixture::none,
                [](auto&, auto&) {
                    return std::string("Unsupported address library format: 1\nCompiled IDDatabase version: 2\nThis "
                                       "means this script extender plugin is incompatible with the address library "
                                       "available for this version of the game, and thus does not support it.");
                } },
            { "other build", with(1, [](auto& s) { s.version.build = 1; }), Fixture::none,
                [](auto&, auto&) { return std::string("Address library version mismatch.\nRead-in: 7.9.1.1"); } },
            { "cut in the header", damaged(2, Damage::truncated_header), Fixture::none, locate },
            { "cut in the entries", damaged(3, Damage::truncated_entries), Fixture::none, locate },
            { "empty file", {}, Fixture::none, locate },
            { "ID code 8", damaged(5, Damage::bad_type_byte), Fixture::none,
                [](auto&, auto&) { return std::string("unhandled type"); } },
            { "scaled entry, pointer size 0", damaged(6, Damage::zero_pointer_size), Fixture::none,
                [](const std::string& a_path, auto&) {
                    return "Damaged address library: entry 0 has a scaled offset, but the pointer size is 0.\nPath: " +
                           a_path;
                } },
            // An existing table smaller than the count would otherwise fail to map: the count check comes first.
            { "count larger than the file", damaged(7, Damage::lying_count), Fixture::small_table, locate },
            { "a folder in the file's place", {}, Fixture::directory,
                [](auto&, auto&) { return std::string("failed to open address library file"); } },
            { "mapped file cut in its last entry", big_damaged(9, Damage::truncated_entries), Fixture::none, locate },
            { "mapped file, ID code 8 in the middle", big_damaged(10, Damage::bad_type_byte), Fixture::none,
                [](auto&, auto&) { return std::string("unhandled type"); } },
        };

        int index = 0;
        for (const auto& c : cases) {
            const auto version = version_of(index++);
            const auto path = temp.path() / (std::to_wstring(index) + L".bin");
            if (c.fixture == Fixture::directory) {
                std::filesystem::create_directories(path);
            } else {
                ASSERT_TRUE(addresslib::write_file(path, c.file)) << c.what;
            }
            // Lives until the end of the loop body, so the mapping stays open while the probe runs
            // and is gone before the next case.
            std::unique_ptr<ExistingTable> table;
            if (c.fixture == Fixture::small_table) {
                // the name a probe's database uses before any platform is known: "-1"
                table = std::make_unique<ExistingTable>(
                    std::filesystem::path("Quillfern-Offsets-v2-" + version.string("-") + "--1").wstring(), 4096);
            }

            // The path is quoted because the temporary folder's name may contain spaces, and
            // run_probe passes arguments on as they are. Going through std::filesystem::path
            // widens the version text for the command line.
            const auto result = run_probe(probe("rel_probe"),
                L"load \"" + path.wstring() + L"\" " + std::filesystem::path(version.string()).wstring(), temp.path());
            EXPECT_EQ(result.exitCode, 1u) << c.what << "\n" << result.output;
            // The expected text starts with the "[critical] " prefix and ends with a line end, so
            // a message with anything added after it doesn't match.
            EXPECT_THAT(result.output, HasSubstr(critical(c.message(reltest::utf8(path), version.string())))) << c.what;
        }
    }

    TEST(IDDatabaseGet, MissingFileIsNamedWithTheStoreSuffix)
    {
        const reltest::TempFolder temp{ L"missing" };
        // The folder is empty and serves as the probe's working directory, so the search for the
        // library has to fail. The report must give the full path below that directory, not a
        // relative one.
        const auto result = run_probe(probe("rel_probe"), L"get", temp.path());
        EXPECT_EQ(result.exitCode, 1u) << result.output;
        const auto expected = temp.path() / L"Data" / L"SFSE" / L"Plugins" / L"versionlib-1-0-3-0-1.bin";
        EXPECT_THAT(result.output,
            HasSubstr(critical("Failed to find address library file: \n" + reltest::utf8(expected))));
    }

    TEST(IDDatabaseGet, IdsBelowBetweenAndAboveTheTableAreFatal)
    {
        const reltest::TempFolder temp{ L"resolve" };
        const auto library = temp.path() / L"Data" / L"SFSE" / L"Plugins" / L"versionlib-1-0-3-0-1.bin";
        ASSERT_TRUE(addresslib::write_file(library,
            addresslib::make_file({ REL::Version{ 1, 0, 3, 0 } },
                std::vector<id_offset>{ { 100, 0x1000 }, { 200, 0x2000 }, { 300, 0x3000 } })));

        // The first and last entries, where a search that is off by one at either end would fail.
        for (const std::uint64_t id : { 100u, 300u }) {
            const auto result = run_probe(probe("rel_probe"), L"resolve " + std::to_wstring(id), temp.path());
            EXPECT_EQ(result.exitCode, 0u) << result.output;
            // Computes the offset from the ID: 100 / 100 * 0x1000 is 0x1000, and 300 gives 0x3000.
            // The line end in the pattern rules out a longer number that merely begins with the
            // same digits.
            EXPECT_THAT(result.output, HasSubstr(fmt::format("offset 0x{:X}\n", id / 100 * 0x1000)));
        }
        // 99 lies just below the first ID, 150 between the first two and 301 just above the last.
        // Each needs its own probe, because the fatal report ends the process.
        for (const std::uint64_t id : { 99u, 150u, 301u }) {
            const auto result = run_probe(probe("rel_probe"), L"resolve " + std::to_wstring(id), temp.path());
            EXPECT_EQ(result.exitCode, 1u) << id << "\n" << result.output;
            EXPECT_THAT(result.output, HasSubstr(critical(not_found(id)))) << id;
        }
    }
}
