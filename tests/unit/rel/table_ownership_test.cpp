#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include <windows.h>

#include "Handle.h"
#include "REL/AddressLibraryNames.h"
#include "REL/IDDatabase.h"
#include "REL/TableIdentity.h"
#include "RelTestSupport.h"
#include "addresslib/Writer.h"

// A plug-in that meets a shared table made from another library file of the same game build (another size, the
// same size with other IDs, a mark that is not its file's) must leave that table as it is and still resolve its
// own file's IDs; a peer's table without the finished page is still taken as before.
namespace
{
    using REL::database::id_offset;
    using reltest::probe;
    using reltest::run_probe;
    using testing::HasSubstr;
    using testing::Not;
    using testsupport::Handle;

    // The name a probe's database gives the table before any platform is known: "-1".
    std::wstring table_name(const REL::Version& a_version)
    {
        return std::filesystem::path("Quillfern-Offsets-v2-" + a_version.string("-") + "--1").wstring();
    }

    // Every byte of the named table as mapped now, the page after the entries included; empty when none exists.
    std::vector<std::uint8_t> table_bytes(const std::wstring& a_name)
    {
        const Handle mapping{ ::OpenFileMappingW(FILE_MAP_READ, FALSE, a_name.c_str()) };
        if (!mapping.value) {
            return {};
        }
        const auto* view = static_cast<const std::uint8_t*>(::MapViewOfFile(mapping.value, FILE_MAP_READ, 0, 0, 0));
        MEMORY_BASIC_INFORMATION region{};
        if (!view || ::VirtualQuery(view, &region, sizeof(region)) != sizeof(region)) {
            return {};
        }
        std::vector<std::uint8_t> bytes(view, view + region.RegionSize);
        ::UnmapViewOfFile(view);
        return bytes;
    }

    // Other IDs in a file of the same size: from the first entry that steps up by a 1-byte delta (2 to 200)
    // on, every ID is one higher. That delta keeps its 1-byte code, and every later one is unchanged.
    std::vector<id_offset> shifted(std::vector<id_offset> a_entries)
    {
        const auto size = addresslib::make_entries(a_entries, 8).size();
        std::size_t from = 1;
        while (from < a_entries.size() &&
               (a_entries[from].id - a_entries[from - 1].id < 2 || a_entries[from].id - a_entries[from - 1].id > 200)) {
            ++from;
        }
        for (auto i = from; i < a_entries.size(); ++i) {
            ++a_entries[i].id;
        }
        EXPECT_LT(from, a_entries.size() / 2);
        EXPECT_EQ(addresslib::make_entries(a_entries, 8).size(), size);
        return a_entries;
    }

    struct Library
    {
        std::filesystem::path path;
        std::vector<std::uint8_t> bytes;
    };

    Library write_library(const std::filesystem::path& a_path, const REL::Version& a_version,
        const std::vector<id_offset>& a_entries)
    {
        Library library{ a_path, addresslib::make_file({ a_version }, a_entries) };
        EXPECT_TRUE(addresslib::write_file(a_path, library.bytes));
        return library;
    }

    // What another process left under the table's name before this plug-in loads.
    enum class Found
    {
        made_from,     // a plug-in of this framework made it from the other library
        foreign_mark,  // the own file's size with the finished mark of its count, but the other library's IDs
        peer,          // a peer that makes no finished page made it from the own file: just the entries
        cut_short,     // a maker of the own file's table that ended half-way: half the entries, no record
    };

    TEST(TableOwnership, ATableOfAnotherFileIsLeftAsItIsAndTheOwnFileIsLoaded)
    {
        const reltest::TempFolder temp{ L"ownership" };
        const auto base = addresslib::make_sample_table(20'000, 21);
        const auto first = [](const std::vector<id_offset>& a_entries, std::size_t a_count) {
            return std::vector<id_offset>(a_entries.begin(), a_entries.begin() + static_cast<std::ptrdiff_t>(a_count));
        };
        struct Case
        {
            const char* what;
            Found found;
            std::vector<id_offset> other;  // the entries of the library the table was made from
            std::vector<id_offset> own;    // the entries of the library the probe loads
            bool shares;                   // the probe takes the found table as its own
        };
        const Case cases[] = {
            // The table has room for the own count and its mark, but no mark at the own count's slot.
            { "the own library is smaller", Found::made_from, base, first(base, 505), false },
            // The own entries end inside the table's finished page.
            { "the own library is a little larger", Found::made_from, base, addresslib::make_sample_table(20'100, 22),
                false },
            { "the own library is larger than the table", Found::made_from, base,
                addresslib::make_sample_table(30'000, 23), false },
            { "the same size, other IDs", Found::made_from, base, shifted(base), false },
            { "the same file", Found::made_from, base, base, true },
            // 1024 entries end on a page boundary, where every layout of the page puts the mark.
            { "a finished mark of the own count over other IDs", Found::foreign_mark, first(base, 1024),
                first(shifted(base), 1024), false },
            { "a peer's table without the page, of the own file", Found::peer, {}, first(base, 1000), true },
            { "the own file's table, its making cut short", Found::cut_short, first(base, 500), first(base, 1000),
                false },
        };

        std::uint16_t index = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            const REL::Version version{ 7, 30, index++, 0 };
            const auto folder = temp.path() / std::to_wstring(index);
            const auto own = write_library(folder / L"own.bin", version, c.own);

            REL::IDDatabase maker;
            Handle made;
            if (c.found == Found::made_from) {
                const auto other = write_library(folder / L"other.bin", version, c.other);
                maker.load_file(other.path.wstring(), version);
                ASSERT_TRUE(maker.made_table());
            } else {
                const auto& entries = c.found == Found::peer ? c.own : c.other;
                const auto entry_bytes = static_cast<DWORD>(entries.size() * sizeof(id_offset));
                // The own file's 1000 entries end in the page before the record.
                const DWORD bytes = c.found == Found::cut_short
                                        ? 16'384 + 4096
                                        : entry_bytes + (c.found == Found::foreign_mark ? 4096 : 0);
                made.value = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, bytes,
                    table_name(version).c_str());
                auto* view = static_cast<std::uint8_t*>(::MapViewOfFile(made.value, FILE_MAP_WRITE, 0, 0, 0));
                ASSERT_TRUE(view);
                std::copy(entries.begin(), entries.end(), reinterpret_cast<id_offset*>(view));
                if (c.found == Found::foreign_mark) {
                    // "QFDONE", the layout 1, then the count
                    const std::uint64_t mark[2] = { 0x0001'454E'4F44'4651, entries.size() };
                    std::memcpy(view + entry_bytes, mark, sizeof(mark));
                }
                ::UnmapViewOfFile(view);
            }
            const auto before = table_bytes(table_name(version));
            ASSERT_FALSE(before.empty());

            const auto result = run_probe(probe("rel_probe"),
                L"check \"" + own.path.wstring() + L"\" " + std::filesystem::path(version.string()).wstring(),
                temp.path());
            EXPECT_EQ(result.exitCode, 0u) << result.output;
            EXPECT_THAT(result.output,
                HasSubstr(fmt::format("loaded {} wrong 0 made {}\n", c.own.size(), c.shares ? "false" : "true")));
            EXPECT_THAT(result.output, Not(HasSubstr("[critical]")));
            if (c.shares) {
                EXPECT_THAT(result.output, Not(HasSubstr("[warning]")));
            } else {
                EXPECT_THAT(result.output,
                    HasSubstr("[warning] The shared address table \"" + reltest::utf8(table_name(version)) +
                              "\" was made from another address library file or left unfinished"));
            }
            EXPECT_TRUE(table_bytes(table_name(version)) == before) << "the found table was written";
        }
    }

    // Beside another file's table, the plug-ins of one file share the table of their own in turn; and when its
    // name is taken by another file's table too, the file still loads, into a table nobody else opens.
    TEST(TableOwnership, TheOwnTableIsSharedAndATakenOwnNameIsLeftToo)
    {
        const reltest::TempFolder temp{ L"own-table" };
        const auto other_entries = addresslib::make_sample_table(3000, 51);
        const auto own_entries = addresslib::make_sample_table(2000, 52);
        auto sorted = own_entries;
        std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.id < b.id; });

        for (const bool own_name_taken : { false, true }) {
            SCOPED_TRACE(own_name_taken ? "the own name taken" : "the own name free");
            const REL::Version version{ 7, 32, static_cast<std::uint16_t>(own_name_taken), 0 };
            const auto folder = temp.path() / std::to_wstring(own_name_taken);
            const auto other = write_library(folder / L"other.bin", version, other_entries);
            const auto own = write_library(folder / L"own.bin", version, own_entries);
            REL::IDDatabase maker;
            maker.load_file(other.path.wstring(), version);
            const auto own_name = std::filesystem::path(
                REL::database::own_table_name(reltest::utf8(table_name(version)),
                    REL::database::make_table_identity(own.bytes, own.bytes.size(), own_entries.size())))
                                      .wstring();
            Handle squatter;
            if (own_name_taken) {
                squatter.value = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                    own_name.c_str());
                ASSERT_TRUE(squatter.value);
            }
            const auto shared_before = table_bytes(table_name(version));
            const auto own_before = table_bytes(own_name);

            REL::IDDatabase first;
            REL::IDDatabase second;
            first.load_file(own.path.wstring(), version);
            second.load_file(own.path.wstring(), version);
            EXPECT_TRUE(first.made_table());
            // Nobody else opens the last resort, so the second makes one too.
            EXPECT_EQ(second.made_table(), own_name_taken);
            for (const auto* database : { &first, &second }) {
                EXPECT_TRUE(std::ranges::equal(database->table(), sorted));
            }
            EXPECT_TRUE(table_bytes(table_name(version)) == shared_before) << "the shared table was written";
            if (own_name_taken) {
                EXPECT_TRUE(table_bytes(own_name) == own_before) << "the taken own name's table was written";
            }
        }
    }

    // Two processes of one game build alive at once, each with its own library file: the first makes the shared
    // table and keeps it while the second loads. Each ends with its own file's IDs, and the first one's table is
    // byte for byte as it was before the second loaded.
    TEST(TableOwnership, TwoProcessesWithDifferentFilesEachKeepTheirOwnTable)
    {
        const reltest::TempFolder temp{ L"two-files" };
        const auto big = addresslib::make_sample_table(200'000, 31);
        const std::vector<id_offset> small(big.begin(), big.begin() + 505);
        struct Case
        {
            const char* what;
            const std::vector<id_offset>* files[2];  // first, second
        };
        const auto slightly_larger = addresslib::make_sample_table(200'100, 32);
        const auto big_shifted = shifted(big);
        const Case cases[] = {
            { "200,000 entries, then 505", { &big, &small } },
            { "505 entries, then 200,000", { &small, &big } },
            { "200,000 entries, then 200,100", { &big, &slightly_larger } },
            { "200,000 entries, then as many of the same size with other IDs", { &big, &big_shifted } },
            { "the same file twice", { &big, &big } },
        };
        constexpr int kRounds = 3;

        std::uint16_t index = 0;
        for (const auto& c : cases) {
            const REL::Version version{ 7, 31, index++, 0 };
            Library libraries[2];
            for (int i = 0; i < 2; ++i) {
                libraries[i] = write_library(
                    temp.path() / (std::to_wstring(index) + L"-" + std::to_wstring(i) + L".bin"), version, *c.files[i]);
            }
            for (int round = 0; round < kRounds; ++round) {
                SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
                struct Process
                {
                    std::wstring prefix;
                    Handle ready, start, loaded, finish;
                    testsupport::ChildResult result;
                    std::thread thread;
                } processes[2];
                for (int i = 0; i < 2; ++i) {
                    auto& p = processes[i];
                    p.prefix = L"Quillfern-Own-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                               std::to_wstring(index) + L"-" + std::to_wstring(round) + L"-" + std::to_wstring(i);
                    p.ready.value = ::CreateSemaphoreW(nullptr, 0, 1, (p.prefix + L"-ready").c_str());
                    p.start.value = ::CreateEventW(nullptr, TRUE, FALSE, (p.prefix + L"-start").c_str());
                    p.loaded.value = ::CreateSemaphoreW(nullptr, 0, 1, (p.prefix + L"-loaded").c_str());
                    p.finish.value = ::CreateEventW(nullptr, TRUE, FALSE, (p.prefix + L"-finish").c_str());
                    ASSERT_TRUE(p.ready.value && p.start.value && p.loaded.value && p.finish.value);
                    p.thread = std::thread([&p, &libraries, i, &version] {
                        p.result = run_probe(probe("rel_probe"),
                            L"race \"" + libraries[i].path.wstring() + L"\" " +
                                std::filesystem::path(version.string()).wstring() + L" " + p.prefix + L" 0",
                            libraries[i].path.parent_path());
                    });
                }
                // Bounded waits: a probe that ends early signals nothing, and the round must still end.
                const auto step = [](const Handle& a_handle) {
                    return ::WaitForSingleObject(a_handle.value, 20'000) == WAIT_OBJECT_0;
                };
                bool ok = step(processes[0].ready) && step(processes[1].ready);
                ::SetEvent(processes[0].start.value);
                ok = ok && step(processes[0].loaded);
                const auto first_table = table_bytes(table_name(version));
                ::SetEvent(processes[1].start.value);
                ok = ok && step(processes[1].loaded);
                const auto after = table_bytes(table_name(version));
                for (auto& p : processes) {
                    ::SetEvent(p.start.value);
                    ::SetEvent(p.finish.value);
                }
                for (auto& p : processes) {
                    p.thread.join();
                }
                EXPECT_TRUE(ok);
                EXPECT_FALSE(first_table.empty());
                EXPECT_TRUE(after == first_table) << "the first process's table changed while the second loaded";
                for (const auto& p : processes) {
                    EXPECT_EQ(p.result.exitCode, 0u) << p.result.output;
                    EXPECT_THAT(p.result.output, HasSubstr("wrong entries after load 0 at the end 0\n"));
                    EXPECT_THAT(p.result.output, Not(HasSubstr("[critical]")));
                }
            }
        }
    }
}
