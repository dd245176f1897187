/*
 * Runs the versionlib commands in-process and compares their exit status, output text and error
 * text with what a user should see. Each test builds its own address library or CSV files in a
 * fresh temporary folder, passes an argument list to versionlib::run together with a Console, and
 * reads the result back from that Console. The expected statuses follow one scheme: 0 for success,
 * 1 when the command worked but the answer is negative (an ID not found, IDs missing, files that
 * differ), 2 for bad usage, unreadable input or output that cannot be written. Expected bytes come
 * from addresslib::make_file, so pack is held to the same encoding as the library's writer.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#    include <fcntl.h>
#    include <sys/stat.h>
#    include <unistd.h>
#endif

#include <fmt/format.h>

#include "Cli.h"
#include "REL/detail/AddressLibraryFormat.h"
#include "addresslib/Writer.h"

namespace
{
    namespace fs = std::filesystem;
    using REL::database::id_offset;
    using ::testing::HasSubstr;
    using ::testing::StartsWith;

    // What one run of a command leaves behind. out stays empty when the run was given a writer of
    // its own, because the text then goes to that writer.
    struct Result
    {
        int status;
        std::string out;
        std::string err;
    };

    // Copies the char8_t units one by one into a std::string, because C++20 has no conversion
    // between the two string types. path::string() would use the platform's narrow encoding
    // instead, which on Windows need not be UTF-8.
    std::string utf8(const fs::path& a_path)
    {
        const auto text = a_path.u8string();
        return { text.begin(), text.end() };
    }

    // The inverse of utf8(): the char8_t string tells fs::path that the bytes are UTF-8, where a
    // plain std::string would be read in the platform's narrow encoding.
    fs::path from_utf8(const std::string& a_text) { return fs::path(std::u8string(a_text.begin(), a_text.end())); }

    // Counts newline characters, so a last line without one is not counted. An expected count of 1
    // for an error therefore demands both a closing newline and no line break inside the message.
    std::size_t count_lines(const std::string& a_text)
    {
        return static_cast<std::size_t>(std::count(a_text.begin(), a_text.end(), '\n'));
    }

    // Takes the table by value and returns the sorted copy, so the caller keeps its file order.
    // The sort is stable: entries that share an ID stay in file order, which matters because a
    // lookup is expected to give the first of them.
    std::vector<id_offset> sorted(std::vector<id_offset> a_table)
    {
        std::stable_sort(a_table.begin(), a_table.end(), [](auto& a_lhs, auto& a_rhs) { return a_lhs.id < a_rhs.id; });
        return a_table;
    }

    // Sets the version alone and leaves the rest of the spec at its defaults. The tests depend on
    // those defaults: info is expected to show format 2, the name "Quillfern" and pointer size 8
    // for files made from it.
    const addresslib::FileSpec spec_1_14_70{ REL::Version{ 1, 14, 70, 0 } };

    // The five IDs the plug-in resolves, among a few others.
    std::vector<id_offset> make_plugin_table()
    {
        // Seven entries in ascending ID order; 5 and 200000 are the ones check does not ask for.
        // The last offset is 2^34, so the table also holds a value that does not fit 32 bits.
        return { { 5, 0x10 }, { 36'754, 0x800 }, { 86'123, 0x1000 }, { 86'125, 0x1010 }, { 109'296, 0x1A'2B30 },
            { 198'219, 0x2000 }, { 200'000, 0x4'0000'0000 } };
    }

    // GoogleTest builds a new fixture object for each test, so no folder or file is shared between
    // tests and they can run in any order.
    class VersionlibCommands : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
            // The test's name makes a leftover folder easy to recognise; the random number keeps
            // two runs of the same test, or one after a crash, from meeting in the same folder.
            dir_ = fs::temp_directory_path() / fmt::format("versionlib-{}-{}", test->name(), std::random_device{}());
            fs::create_directories(dir_);
        }

        void TearDown() override
        {
            // The error_code overload keeps a failed clean-up from throwing out of TearDown; the
            // code is then ignored, so a folder that cannot be removed does not fail the test.
            std::error_code ec;
            fs::remove_all(dir_, ec);
        }

        // Joins the name to the test's folder without touching the disk, so it also serves for
        // files that must not exist and for names with subfolders or "..".
        std::string path(const std::string& a_name) const { return (dir_ / a_name).string(); }

        // Returns the full path, so that a call can stand directly in an argument list. A failed
        // write is recorded as a test failure but does not stop the test. Names such as
        // "target/library.bin" rely on write_file to create the folder, because the tests do not
        // make it first.
        std::string write(const std::string& a_name, const std::vector<std::uint8_t>& a_bytes) const
        {
            const auto at = path(a_name);
            EXPECT_TRUE(addresslib::write_file(at, a_bytes)) << at;
            return at;
        }

        // The bytes go out as they are, with no newline translation, so that CRLF line ends,
        // byte-order marks and embedded NULs reach pack unchanged.
        std::string write_text(const std::string& a_name, const std::string& a_text) const
        {
            return write(a_name, std::vector<std::uint8_t>(a_text.begin(), a_text.end()));
        }

        static std::vector<std::uint8_t> read(const std::string& a_path)
        {
            // Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives
            // an empty vector, so a comparison with expected bytes fails instead of throwing.
            std::ifstream in(a_path, std::ios::binary);
            return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
        }

        // Leaves write_out alone, so the whole output gathers in console.out. Bad arguments and
        // damaged files come back as a status and text, just as good runs do.
        static Result run(std::vector<std::string> a_args)
        {
            versionlib::Console console;
            const int status = versionlib::run(a_args, console);
            return { status, console.out, console.err };
        }

        // Runs a_args with output that goes to a_write piece by piece, as the program's own output does.
        static Result run_writing(std::vector<std::string> a_args,
            std::function<std::optional<std::string>(std::string_view)> a_write)
        {
            versionlib::Console console;
            // The writer answers each piece with nullopt to go on, or with an error text, which is
            // expected to end the run with status 2 and to appear in the error message.
            console.write_out = std::move(a_write);
            const int status = versionlib::run(a_args, console);
            return { status, console.out, console.err };
        }

        // Set by SetUp and removed by TearDown; path() and the helpers built on it are of use only
        // between the two.
        fs::path dir_;
    };

    // Follows one healthy file through info line by line, with bytes added behind the last entry
    // to show that they are counted and reported but are no error.
    TEST_F(VersionlibCommands, InfoDescribesAFile)
    {
        auto bytes = addresslib::make_file(spec_1_14_70, addresslib::make_sample_table(1000));
        // Taken before the extra bytes are added, so it is the position where the entries end; the
        // file size reported must be exactly 3 more.
        const auto entries_end = bytes.size();
        bytes.insert(bytes.end(), { 0xDE, 0xAD, 0x00 });  // never read by the plug-in
        const auto file = write("versionlib-1-14-70-0-1.bin", bytes);

        const auto r = run({ "info", file });
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_THAT(r.out, HasSubstr("format         2\n"));
        EXPECT_THAT(r.out, HasSubstr("game version   1.14.70.0\n"));
        // The edition comes from the "-1" at the end of the file name. The same header under
        // versionlib-1-14-70-0.bin is reported as Steam, as the check test shows.
        EXPECT_THAT(r.out, HasSubstr("store edition  Microsoft Store (from the file name)\n"));
        EXPECT_THAT(r.out, HasSubstr("name           \"Quillfern\"\n"));
        EXPECT_THAT(r.out, HasSubstr("pointer size   8\n"));
        EXPECT_THAT(r.out, HasSubstr("entries        1000\n"));
        EXPECT_THAT(r.out, HasSubstr("IDs ascend     yes\n"));
        EXPECT_THAT(r.out, HasSubstr("duplicate IDs  none\n"));
        EXPECT_THAT(r.out, HasSubstr(fmt::format("file size      {} bytes\n", entries_end + 3)));
        EXPECT_THAT(r.out,
            HasSubstr(fmt::format("entries end    at byte {}; 3 bytes after them are never read\n", entries_end)));
    }

    // Oddities that do not stop a file from being read are reported by info with status 0.
    // Refusing a file whose name and header disagree is left to check.
    TEST_F(VersionlibCommands, InfoReportsOrderDuplicatesAndANameThatDisagrees)
    {
        // One table that breaks several rules: index 2 holds 20 after 30, so the IDs do not
        // ascend; 30 occurs twice, which counts as 1 duplicate; and the range is 10 to 30,
        // smallest to largest, not first to last entry plus one.
        const std::vector<id_offset> table{ { 10, 0x100 }, { 30, 0x300 }, { 20, 0x200 }, { 30, 0x301 } };
        const auto odd = write("odd.bin", addresslib::make_file(spec_1_14_70, table));
        auto r = run({ "info", odd });
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr("store edition  unknown (the file name is not versionlib-<version>[-1].bin)\n"));
        EXPECT_THAT(r.out, HasSubstr("IDs ascend     no (entry index 2 has ID 20 after 30)\n"));
        EXPECT_THAT(r.out, HasSubstr("duplicate IDs  1 "));
        EXPECT_THAT(r.out, HasSubstr("ID range       10 to 30\n"));
        EXPECT_THAT(r.out, HasSubstr("entries end    at byte"));
        // "odd.bin" names no version, so nothing can disagree with the header and no warning may
        // appear. Not needs no using-declaration: its argument has a type from namespace testing,
        // so argument-dependent lookup finds it.
        EXPECT_THAT(r.out, Not(HasSubstr("warning")));

        const auto renamed = write("versionlib-1-14-71-0.bin", addresslib::make_file(spec_1_14_70, table));
        r = run({ "info", renamed });
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr("warning        the plug-in would stop: Address library version mismatch. "
                                     "Read-in: 1.14.70.0 (the file name is for 1.14.71.0)\n"));
    }

    // Crosses eight kinds of bad file with seven command lines. The commands must agree on status
    // and wording, so a change in how one of them loads a file shows up here.
    TEST_F(VersionlibCommands, DamagedFilesGetOneLineAndStatusTwoFromEveryCommand)
    {
        using addresslib::Damage;
        // Ten entries fit the messages expected below: the cut lies in the last one, index 9 of
        // 10, and the bad type byte in index 5.
        const auto table = addresslib::make_sample_table(10);
        const auto valid = write("valid.bin", addresslib::make_file(spec_1_14_70, table));
        auto old_format = spec_1_14_70;
        old_format.format = 1;
        // A folder with a library's extension: it exists, so the message must be that it is not a
        // regular file, not that it is missing.
        fs::create_directories(dir_ / "folder.bin");

        const struct
        {
            std::string file;
            // The text expected right after "versionlib: ". It is compared as a prefix, so several
            // messages stop just before a number or byte value that depends on how the entries are
            // encoded.
            std::string message;
        } cases[] = {
            { write("header.bin", addresslib::make_damaged_file(spec_1_14_70, table, Damage::truncated_header)),
                "Failed to locate an appropriate address library with the path: " + path("header.bin") +
                    " (the file ends inside its header, after 35 bytes)" },
            { write("entries.bin", addresslib::make_damaged_file(spec_1_14_70, table, Damage::truncated_entries)),
                "Failed to locate an appropriate address library with the path: " + path("entries.bin") +
                    " (the file ends inside entry index 9 of 10, at byte " },
            { write("count.bin", addresslib::make_damaged_file(spec_1_14_70, table, Damage::lying_count)),
                "Failed to locate an appropriate address library with the path: " + path("count.bin") +
                    " (the header claims 4294967295 entries, but only " },
            { write("type.bin", addresslib::make_damaged_file(spec_1_14_70, table, Damage::bad_type_byte)),
                "unhandled type (entry index 5: type byte 0x" },
            { write("scale.bin", addresslib::make_damaged_file(spec_1_14_70, table, Damage::zero_pointer_size)),
                "Damaged address library: entry 0 has a scaled offset, but the pointer size is 0 (type byte 0x" },
            { write("format.bin", addresslib::make_file(old_format, table)),
                "Unsupported address library format: 1 (Compiled IDDatabase version: 2)" },
            { path("missing.bin"), "Failed to find address library file: " + path("missing.bin") },
            { path("folder.bin"),
                "failed to open address library file: " + path("folder.bin") + " (not a regular file)" },
        };
        for (const auto& c : cases) {
            // diff gets the bad file once on each side, because a fault in its second file must be
            // found as well. The ID 5 given to find is well formed, so the file is what fails.
            const std::vector<std::vector<std::string>> command_lines{ { "info", c.file }, { "dump", c.file },
                { "dump", c.file, "--csv" }, { "find", c.file, "5" }, { "check", c.file }, { "diff", c.file, valid },
                { "diff", valid, c.file } };
            for (const auto& args : command_lines) {
                const auto r = run(args);
                const auto what = fmt::format("{} {}", args[0], c.file);
                EXPECT_EQ(r.status, 2) << what;
                // Nothing may be printed before the input is known to be readable. For diff this
                // means that both files are read before its first heading line goes out.
                EXPECT_EQ(r.out, "") << what;
                EXPECT_THAT(r.err, StartsWith("versionlib: " + c.message)) << what;
                EXPECT_EQ(count_lines(r.err), 1u) << what << ": " << r.err;
            }
        }
    }

    // Tries each proper prefix of a file, from 0 bytes to one byte short. Since the header states
    // the entry count, a cut exactly between two entries must be noticed too.
    TEST_F(VersionlibCommands, EveryCutOfAFileIsDiagnosed)
    {
        const auto bytes = addresslib::make_file(spec_1_14_70, addresslib::make_sample_table(40, 3));
        for (std::size_t size = 0; size < bytes.size(); ++size) {
            const auto file = write("cut.bin", { bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size) });
            const auto r = run({ "info", file });
            // ASSERT ends the test at the first size that goes wrong; EXPECT would repeat much the
            // same failure for the sizes after it.
            ASSERT_EQ(r.status, 2) << size;
            ASSERT_THAT(r.err, StartsWith("versionlib: Failed to locate an appropriate address library")) << size;
            ASSERT_EQ(count_lines(r.err), 1u) << size;
        }
        // The counterpart to the loop: the uncut bytes are accepted, so the failures above come
        // from the cuts and not from the table.
        EXPECT_EQ(run({ "info", write("whole.bin", bytes) }).status, 0);
    }

    TEST_F(VersionlibCommands, FindGivesTheOffsetThePluginWouldUse)
    {
        // Of two entries with ID 7 the plug-in's search finds the first.
        const std::vector<id_offset> table{ { 16, 0x160 }, { 7, 0x70 }, { 7, 0x71 } };
        const auto file = write("find.bin", addresslib::make_file(spec_1_14_70, table));

        // IDs may be decimal or hex, so 0x10 asks for ID 16. The answers come in the order of the
        // arguments, although the file lists 16 first, and ID 7 gives 0x70, the first of its two
        // entries.
        auto r = run({ "find", file, "7", "0x10" });
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "         7  0x00000070\n        16  0x00000160\n");

        // One missing ID makes the status 1, but the IDs after it are still looked up and printed.
        r = run({ "find", file, "99", "7" });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "        99  not found\n         7  0x00000070\n");

        r = run({ "find", path("missing.bin"), "12x" });  // the bad ID is named before the file is read
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "versionlib find: \"12x\" is not an ID (decimal or 0x-hex)\n");
    }

    // Covers the three outcomes of check: 0 when the needed IDs are there, 1 when the file is
    // readable but lacks some, 2 when the plug-in would stop before it looked any up.
    TEST_F(VersionlibCommands, CheckAnswersWhetherThePluginCanUseTheFile)
    {
        const auto all = write("versionlib-1-14-70-0.bin", addresslib::make_file(spec_1_14_70, make_plugin_table()));
        auto r = run({ "check", all });
        EXPECT_EQ(r.status, 0) << r.err;
        // The lines are expected in this fixed sequence, which is neither ID order nor file order.
        // The comparison is of the whole text, so the column widths count too.
        EXPECT_EQ(r.out, all + ": game 1.14.70.0, Steam, 7 entries\n"
                               "  found    109296  GetReferencedObject  0x001A2B30\n"
                               "  found    198219  InternString         0x00002000\n"
                               "  found     86123  FindFormByEditorID   0x00001000\n"
                               "  found     36754  ReleaseString        0x00000800\n"
                               "  found     86125  FindFormByFormID     0x00001010\n"
                               "Quillfern can use this file: it holds all 5 IDs the plug-in needs.\n");

        auto table = make_plugin_table();
        // Takes out two of the five needed IDs and leaves 7 - 2 = 5 entries, which is why "5
        // entries" and "2 of the 5 IDs" both appear below.
        std::erase_if(table, [](const id_offset& a_entry) { return a_entry.id == 86'123 || a_entry.id == 109'296; });
        const auto short_of_two = write("versionlib-1-14-70-0-1.bin", addresslib::make_file(spec_1_14_70, table));
        r = run({ "check", short_of_two });
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.out, HasSubstr(", Microsoft Store, 5 entries\n"));
        EXPECT_THAT(r.out, HasSubstr("  missing  109296  GetReferencedObject\n"));
        EXPECT_THAT(r.out, HasSubstr("  missing   86123  FindFormByEditorID\n"));
        EXPECT_THAT(r.out, HasSubstr("  found     36754  ReleaseString"));
        EXPECT_THAT(r.out,
            HasSubstr("Quillfern cannot use this file: 2 of the 5 IDs the plug-in needs are missing.\n"));

        // The plug-in opens the file by the running build's name and stops when its header names another build.
        const auto renamed = write("versionlib-1-14-71-0.bin",
            addresslib::make_file(spec_1_14_70, make_plugin_table()));
        r = run({ "check", renamed });
        EXPECT_EQ(r.status, 2);
        // A mismatch leaves the output empty: no heading and no list of found IDs that could be
        // taken for an answer.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "versionlib: Address library version mismatch. Read-in: 1.14.70.0 (the file name is for "
                         "1.14.71.0)\n");
        // The plug-in compares the build before it reads any entry, so damaged entries do not hide the mismatch.
        const auto renamed_cut = write("versionlib-1-14-72-0.bin",
            addresslib::make_damaged_file(spec_1_14_70, make_plugin_table(), addresslib::Damage::truncated_entries));
        r = run({ "check", renamed_cut });
        EXPECT_EQ(r.status, 2);
        EXPECT_THAT(r.err, StartsWith("versionlib: Address library version mismatch. Read-in: 1.14.70.0 "));

        // Under any other name the IDs are still checked, with a word about the name.
        table = make_plugin_table();
        // Adds a second entry for ReleaseString's ID behind the last one, which makes 8 entries.
        // The offset reported must stay 0x800, from the earlier entry, with a remark that the ID
        // is listed 2 times.
        table.push_back({ 36'754, 0x900 });
        r = run({ "check", write("mine.bin", addresslib::make_file(spec_1_14_70, table)) });
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr("game 1.14.70.0, store edition unknown, 8 entries\n"));
        EXPECT_THAT(r.out, HasSubstr("  found     36754  ReleaseString        0x00000800 (listed 2 times;"));
        EXPECT_THAT(r.out, HasSubstr("note: the plug-in only reads files named versionlib-<version>[-1].bin\n"));
    }

    // A round trip: dump must sort a file stored in reverse, and pack must turn that CSV into the
    // very bytes the library's writer makes from the sorted table.
    TEST_F(VersionlibCommands, DumpSortsAndPackReadsItsCsvBackByteForByte)
    {
        auto table = addresslib::make_sample_table(500, 11);
        std::reverse(table.begin(), table.end());
        const auto file = write("reversed.bin", addresslib::make_file(spec_1_14_70, table));
        const auto ascending = sorted(table);

        auto r = run({ "dump", file });
        ASSERT_EQ(r.status, 0) << r.err;
        // One line for each entry and nothing else: the plain listing has no heading, unlike the
        // CSV form, which starts with "id,offset".
        ASSERT_EQ(count_lines(r.out), ascending.size());
        // IDs are right-aligned to ten columns and offsets padded to at least eight hex digits;
        // the CSV form below has no padding at all.
        EXPECT_THAT(r.out, StartsWith(fmt::format("{:>10}  0x{:08X}\n{:>10}  0x{:08X}\n", ascending[0].id,
                               ascending[0].offset, ascending[1].id, ascending[1].offset)));

        r = run({ "dump", file, "--csv" });
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out, StartsWith(fmt::format("id,offset\n{},0x{:X}\n", ascending[0].id, ascending[0].offset)));
        const auto csv = write_text("dump.csv", r.out);
        const auto repacked = path("versionlib-1-14-70-0.bin");
        r = run({ "pack", csv, repacked, "--version", "1.14.70.0" });
        ASSERT_EQ(r.status, 0) << r.err;
        // Comparing bytes rather than decoded entries also covers the header and the choice of
        // encoding for each entry.
        EXPECT_EQ(read(repacked), addresslib::make_file(spec_1_14_70, ascending));
        EXPECT_EQ(r.out, fmt::format("{}: 500 entries, {} bytes, game 1.14.70.0, pointer size 8\n", repacked,
                             read(repacked).size()));
    }

    // pack(pairs) reads back as the pairs in ID order, whatever their order, size or pointer size.
    TEST_F(VersionlibCommands, PackedRandomTablesReadBackAsTheirPairs)
    {
        // A fixed seed makes a failing round come back on the next run; the message built in
        // "what" tells which round it was.
        std::mt19937_64 random(20'261'222);
        // Ordinary, odd and extreme pointer sizes; with 60 rounds each one gets ten. Size 0 is
        // special: a file with a scaled offset and pointer size 0 counts as damaged, so pack has
        // to store those offsets unscaled for the read below to succeed.
        const std::uint32_t pointer_sizes[] = { 8, 4, 1, 3, 0, 0xFFFF'FFFF };
        for (int round = 0; round < 60; ++round) {
            const auto pointer_size = pointer_sizes[round % std::size(pointer_sizes)];
            // Between 0 and 299 lines are drawn. Zero is allowed and gives an empty table, with a
            // CSV that is empty or holds just its heading.
            const auto count = static_cast<std::size_t>(random() % 300);
            // Values between 1 and 64 bits wide exercise short and long encodings. At 1 bit the
            // possible IDs are 0 and 1, so such a table ends with two entries at the most.
            const unsigned magnitude = static_cast<unsigned>(random() % 64) + 1;  // bits of the values
            std::vector<id_offset> table;
            std::string csv = round % 2 ? "id,offset\n" : "";
            for (std::size_t i = 0; i < count; ++i) {
                // A magnitude of 3 gives (1 << 3) - 1 = 7. Shifting a 64-bit value by 64 is
                // undefined, so the full mask has a branch of its own.
                const std::uint64_t mask = magnitude == 64 ? ~0ull : (1ull << magnitude) - 1;
                // About half of the offsets are multiplied by 8, so that many are multiples of the
                // usual pointer size. The product may exceed 64 bits; unsigned arithmetic then
                // wraps, and the result is just another valid offset.
                const id_offset entry{ random() & mask, (random() & mask) * (random() % 2 ? 8 : 1) };
                // Repeated IDs are dropped, so that sorting by ID has exactly one right result.
                // The table can therefore end up shorter than count.
                if (std::any_of(table.begin(), table.end(), [&](auto& a_other) { return a_other.id == entry.id; })) {
                    continue;
                }
                table.push_back(entry);
                csv += i % 3 ? fmt::format("{},0x{:x}\n", entry.id, entry.offset)
                             : fmt::format("0x{:X} , {}\r\n", entry.id, entry.offset);
            }
            const auto what = fmt::format("round {}, {} entries, pointer size {}", round, table.size(), pointer_size);

            const auto out = path("packed.bin");
            // Uses both ways to give an option its value: joined with "=" for --version, as the
            // next argument for --pointer-size.
            const auto r = run({ "pack", write_text("in.csv", csv), out, "--version=1.2.3.4", "--pointer-size",
                std::to_string(pointer_size) });
            ASSERT_EQ(r.status, 0) << what << ": " << r.err;
            const auto bytes = read(out);
            // Decodes with the library's own reader and not with dump, so a mistake shared by pack
            // and dump could not cancel itself out.
            const auto decoded = REL::database::read_file(bytes);
            // Must hold before the header and entries are looked at, as they mean little after a
            // failed read.
            ASSERT_EQ(decoded.result, REL::database::status::ok) << what;
            EXPECT_EQ(decoded.header.version, (REL::Version{ 1, 2, 3, 4 })) << what;
            EXPECT_EQ(decoded.header.pointer_size, pointer_size) << what;
            EXPECT_EQ(decoded.entries, sorted(table)) << what;
        }
    }

    // Covers bad options, bad CSV, a missing input and an output that cannot be created. The same
    // out.bin is looked for after each case, so a file left by one of them is noticed at once.
    TEST_F(VersionlibCommands, PackRejectsBadInputAndWritesNothing)
    {
        const auto good = write_text("good.csv", "1,0x10\n2,0x20\n");
        const auto bad_line = write_text("bad.csv", "1,0x10\n2;0x20\n");
        // A regular file used as a parent folder makes creating the output fail on any platform
        // and for any user, with no need to change permissions.
        const auto blocker = write_text("blocker", "a file where a folder would have to be");
        // The errors are prefixes. The pointer size 4294967296 is 2^32, one more than 0xFFFF'FFFF,
        // the largest value the random tables above pack successfully.
        const struct
        {
            std::vector<std::string> args;
            std::string error;
        } cases[] = {
            { { "pack", good, path("out.bin") }, "versionlib pack: --version is required" },
            { { "pack", good, path("out.bin"), "--version", "1.14.70" },
                "versionlib pack: \"1.14.70\" is not a version" },
            { { "pack", good, path("out.bin"), "--version", "1.14.70.0", "--pointer-size", "4294967296" },
                "versionlib pack: \"4294967296\" is not a pointer size" },
            { { "pack", bad_line, path("out.bin"), "--version", "1.14.70.0" },
                "versionlib pack: " + bad_line + ":2: expected \"id,offset\"" },
            { { "pack", path("none.csv"), path("out.bin"), "--version", "1.14.70.0" },
                "versionlib pack: cannot read " + path("none.csv") },
            { { "pack", good, (fs::path(blocker) / "out.bin").string(), "--version", "1.14.70.0" },
                "versionlib pack: cannot write " },
        };
        for (const auto& c : cases) {
            const auto r = run(c.args);
            EXPECT_EQ(r.status, 2) << c.error;
            EXPECT_THAT(r.err, StartsWith(c.error));
            EXPECT_FALSE(fs::exists(path("out.bin"))) << c.error;
        }
    }

    // Of IDs 1, 2, 3, 5 and 5, 4, 3, 2: 1 is in the first file alone (removed), 4 in the second
    // alone (added), 3 goes from 0x30 to 0x38 (moved), 2 and 5 keep their offsets. The second file
    // is in descending order, so diff has to match by ID and not by position.
    TEST_F(VersionlibCommands, DiffListsAddedRemovedAndMovedIds)
    {
        const auto a = write("versionlib-1-14-70-0.bin",
            addresslib::make_file(spec_1_14_70, { { { 1, 0x10 }, { 2, 0x20 }, { 3, 0x30 }, { 5, 0x50 } } }));
        auto spec_b = spec_1_14_70;
        // The header is changed along with the file name below, so that the two agree as they
        // would in a real library of that build.
        spec_b.version = REL::Version{ 1, 14, 71, 0 };
        const auto b = write("versionlib-1-14-71-0.bin",
            addresslib::make_file(spec_b, { { { 5, 0x50 }, { 4, 0x40 }, { 3, 0x38 }, { 2, 0x20 } } }));

        auto r = run({ "diff", a, b });
        // A difference gives status 1; comparing the file with itself further down gives 0, and
        // the heading and summary lines are still printed.
        EXPECT_EQ(r.status, 1) << r.err;
        // clang-format off
        EXPECT_EQ(r.out, "--- " + a + "  game 1.14.70.0, Steam, 4 IDs\n"
                         "+++ " + b + "  game 1.14.71.0, Steam, 4 IDs\n"
                         "removed           1  0x00000010\n"
                         "moved             3  0x00000030 -> 0x00000038\n"
                         "added             4  0x00000040\n"
                         "1 added, 1 removed, 1 moved, 2 unchanged\n");
        // clang-format on

        r = run({ "diff", a, a });
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr("\n0 added, 0 removed, 0 moved, 4 unchanged\n"));
    }

    TEST_F(VersionlibCommands, HelpForEveryCommandAndUsageErrors)
    {
        // --help must win over the check for missing arguments: "pack" without files would
        // otherwise be a usage error with status 2.
        for (const char* command : { "info", "dump", "find", "check", "pack", "diff" }) {
            const auto r = run({ command, "--help" });
            EXPECT_EQ(r.status, 0) << command;
            EXPECT_THAT(r.out, StartsWith(fmt::format("usage: versionlib {} ", command)));
        }
        for (const char* help : { "--help", "-h", "help" }) {
            const auto r = run({ help });
            EXPECT_EQ(r.status, 0) << help;
            EXPECT_THAT(r.out, StartsWith("usage: versionlib COMMAND"));
        }

        const auto file = write("f.bin", addresslib::make_file(spec_1_14_70, make_plugin_table()));
        // Usage errors go to the error text with status 2, while help that was asked for goes to
        // the output with status 0; the empty argument list gets the same usage text, but as an
        // error. The files given to pack do not exist, yet the option without a value is what gets
        // named.
        const struct
        {
            std::vector<std::string> args;
            std::string error;
        } cases[] = {
            { {}, "usage: versionlib COMMAND" },
            { { "inof", file }, "versionlib: unknown command \"inof\"" },
            { { "info" }, "versionlib info: missing arguments" },
            { { "info", file, file }, "versionlib info: unexpected argument" },
            { { "info", file, "--csv" }, "versionlib info: unknown option --csv" },
            { { "find", file }, "versionlib find: missing arguments" },
            { { "pack", "a.csv", "b.bin", "--version" }, "versionlib pack: --version needs a value" },
            { { "diff", file }, "versionlib diff: missing arguments" },
        };
        for (const auto& c : cases) {
            const auto r = run(c.args);
            EXPECT_EQ(r.status, 2) << c.error;
            EXPECT_EQ(r.out, "") << c.error;
            EXPECT_THAT(r.err, StartsWith(c.error));
        }
    }
}

namespace
{
    // Gives each command a writer that refuses the text. The run must then end with status 2
    // whatever the command's own result would be, for example 0 for finding ID 5 in the plug-in
    // table.
    TEST_F(VersionlibCommands, OutputThatCannotBeWrittenEndsTheRunWithStatusTwo)
    {
        const auto a = write("versionlib-1-14-70-0.bin", addresslib::make_file(spec_1_14_70, make_plugin_table()));
        // At 23 or more characters a line, 100,000 entries make over 2 MB of listing, enough for
        // several pieces. The short commands show that a failure counts in a small output too.
        auto table = addresslib::make_sample_table(100'000, 5);
        const auto big = write("big.bin", addresslib::make_file(spec_1_14_70, table));
        std::reverse(table.begin(), table.end());
        const auto reversed = write("reversed.bin", addresslib::make_file(spec_1_14_70, table));
        const auto csv = write_text("in.csv", "1,0x10\n");

        const std::vector<std::vector<std::string>> command_lines{ { "info", a }, { "dump", big }, { "dump", reversed },
            { "dump", big, "--csv" }, { "find", a, "5" }, { "check", a }, { "diff", a, big }, { "diff", reversed, big },
            { "pack", csv, path("out.bin"), "--version", "1.14.70.0" }, { "--help" }, { "dump", "--help" } };
        for (const auto& args : command_lines) {
            const auto what = fmt::format("{} {}", args[0], args.size() > 1 ? args[1] : "");
            // The first write fails: nothing more is tried.
            int writes = 0;
            // Counting the calls shows more than the status could: a command that ignored the
            // failure and kept on writing would call the writer again.
            auto r = run_writing(args, [&](std::string_view) {
                ++writes;
                return std::optional<std::string>("No space left on device");
            });
            EXPECT_EQ(r.status, 2) << what;
            EXPECT_EQ(r.err, "versionlib: cannot write the output (No space left on device)\n") << what;
            EXPECT_EQ(writes, 1) << what;
        }

        // A reader that goes away after two pieces ends a long listing there.
        int writes = 0;
        // The writer accepts calls 1 and 2 and refuses the third, so a count of exactly 3 shows
        // that the listing stopped there and did not run on to its end.
        const auto r = run_writing({ "dump", big },
            [&](std::string_view) { return ++writes < 3 ? std::nullopt : std::optional<std::string>("Broken pipe"); });
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(writes, 3);
        EXPECT_EQ(r.err, "versionlib: cannot write the output (Broken pipe)\n");
    }

    // Output sent in pieces must add up to exactly the text that a plain run collects, for files
    // in ID order and out of it.
    TEST_F(VersionlibCommands, LongListingsLeaveInPiecesAndReadAsAWhole)
    {
        auto table = addresslib::make_sample_table(150'000, 9);
        // Makes 150,001 entries with 150,000 different IDs. The copy has the same offset as the
        // original, so it does not matter which of the two a command takes. push_back may be given
        // an element of its own vector even if it has to reallocate.
        table.push_back(table[70'000]);  // a repeated ID in the middle
        const auto ascending = write("ascending.bin", addresslib::make_file(spec_1_14_70, sorted(table)));
        std::reverse(table.begin(), table.end());
        // After the reversal, one swap leaves the table neither ascending nor descending, so a
        // command cannot get by with reading the file backwards.
        std::swap(table[10], table[20'000]);
        const auto shuffled = write("shuffled.bin", addresslib::make_file(spec_1_14_70, table));
        for (auto& entry : table) {
            // Moves the IDs divisible by 3 by 8 bytes and leaves the rest. The rule looks at the
            // ID alone, so both copies of the repeated ID stay equal.
            entry.offset += entry.id % 3 == 0 ? 8 : 0;
        }
        const auto moved = write("moved.bin", addresslib::make_file(spec_1_14_70, table));

        const std::vector<std::vector<std::string>> command_lines{ { "dump", ascending }, { "dump", shuffled, "--csv" },
            { "diff", ascending, moved }, { "diff", moved, ascending } };
        for (const auto& args : command_lines) {
            const auto what = fmt::format("{} {}", args[0], args[1]);
            // The reference: the same arguments without a writer, with the output gathered in one
            // string.
            const auto whole = run(args);
            std::string joined;
            std::size_t pieces = 0;
            std::size_t largest = 0;
            const auto r = run_writing(args, [&](std::string_view a_piece) {
                // Copies the piece at once; a string_view does not own its text, so keeping the
                // view past the call would depend on the sender's buffer.
                joined += a_piece;
                ++pieces;
                largest = std::max(largest, a_piece.size());
                return std::nullopt;
            });
            EXPECT_EQ(r.status, whole.status) << what;
            EXPECT_EQ(r.err, whole.err) << what;
            EXPECT_EQ(r.out, "") << what;
            EXPECT_EQ(joined, whole.out) << what;
            // Guards against gathering the whole listing and sending it at the end, which would
            // give the same joined text in a single piece.
            EXPECT_GT(pieces, 10u) << what;
            // A piece may pass flush_size by the line that fills it. The 100 bytes leave room for
            // that: a "moved" line with a 20-digit ID and two 16-digit offsets has 72 characters.
            EXPECT_LE(largest, versionlib::Console::flush_size + 100) << what;
        }
        // The listing is that of the sorted table, whatever the order in the file.
        EXPECT_EQ(run({ "dump", shuffled }).out, run({ "dump", ascending }).out);
        // 150,001 entries but 150,000 unchanged: diff counts IDs, so the repeated one counts once.
        EXPECT_THAT(run({ "diff", ascending, shuffled }).out,
            HasSubstr("\n0 added, 0 removed, 0 moved, 150000 unchanged\n"));
        EXPECT_THAT(run({ "info", shuffled }).out, HasSubstr("duplicate IDs  1 "));
    }

    // A name from the command line must not break the one-line error format or send control
    // sequences to the terminal, so what cannot be shown plainly is escaped, both in file names
    // and in rejected IDs.
    TEST_F(VersionlibCommands, NamesArePrintedWithControlCharactersEscaped)
    {
        const struct
        {
            // A C++ hex escape swallows all the hex digits that follow it, so in these literals
            // each one is followed by another escape or by a character that is no hex digit.
            std::string name;
            std::string shown;
        } cases[] = {
            { "two\nlines.bin", "two\\x0Alines.bin" },
            { "\x1B[2Jclear.bin", "\\x1B[2Jclear.bin" },
            { "tab\tdel\x7F.bin", "tab\\x09del\\x7F.bin" },
            { "next\xC2\x85line.bin", "next\\u0085line.bin" },
            { "\xEF\xBB\xBFmark.bin", "\\uFEFFmark.bin" },
            { "bad\xFF\xC3.bin", "bad\\xFF\\xC3.bin" },
            { "d\xC3\xAFr-\xE6\x97\xA5\xE6\x9C\xAC.bin", "d\xC3\xAFr-\xE6\x97\xA5\xE6\x9C\xAC.bin" },
        };
        for (const auto& c : cases) {
            // The folder "missing" is never made, so these names do not have to be legal on the
            // file system that runs the test.
            auto r = run({ "info", path("missing") + "/" + c.name });
            EXPECT_EQ(r.status, 2) << c.shown;
            EXPECT_EQ(r.err,
                "versionlib: Failed to find address library file: " + path("missing") + "/" + c.shown + "\n");
            // f.bin does not exist here either; the complaint is about the ID because find checks
            // its IDs before it opens the file.
            r = run({ "find", "f.bin", c.name });
            EXPECT_EQ(r.err, "versionlib find: \"" + c.shown + "\" is not an ID (decimal or 0x-hex)\n");
        }
    }

    // Paths enter as UTF-8 and must come back in the messages as the same bytes, with the file
    // reached on disk by each of the commands.
    TEST_F(VersionlibCommands, EveryCommandWorksInAFolderWithANonAsciiName)
    {
        // The escapes inside a u8 literal give the same UTF-8 bytes whatever the encoding of the
        // source file or the system.
        const auto folder = utf8(dir_ / u8"d\u00efr-\u65e5\u672c");
        const auto csv = folder + "/in.csv";
        fs::create_directories(from_utf8(folder));
        // The stream is a temporary, so it is closed and flushed at the end of this statement,
        // before pack reads the file. Opening it by fs::path keeps the name intact on Windows too.
        std::ofstream(from_utf8(csv), std::ios::binary) << "109296,0x10\n198219,0x20\n";
        // The folder in front of the file name does not exist yet: pack has to create it and say
        // so in the first line of its output.
        const auto library = folder + "/sub-\xC3\xBC/versionlib-1-14-70-0.bin";

        auto r = run({ "pack", csv, library, "--version", "1.14.70.0" });
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "created folder " + folder + "/sub-\xC3\xBC\n" + library +
                             ": 2 entries, 53 bytes, game 1.14.70.0, pointer size 8\n");
        r = run({ "info", library });
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out, StartsWith("file           " + library + "\n"));
        EXPECT_EQ(run({ "find", library, "198219" }).out, "    198219  0x00000020\n");
        // Just the start is compared: with two of the five needed IDs in the file, the status
        // would be 1.
        EXPECT_THAT(run({ "check", library }).out, StartsWith(library + ": game 1.14.70.0, Steam, 2 entries\n"));
        EXPECT_EQ(run({ "dump", library }).status, 0);
        EXPECT_EQ(run({ "diff", library, library }).status, 0);
    }

    // Goes through what pack may and may not do to the disk: it never overwrites its input, makes
    // at most one folder, and after a failure leaves an existing output as it was.
    TEST_F(VersionlibCommands, PackKeepsItsInputAndSaysWhatItMakes)
    {
        const std::string lines = "109296,0x10\n5,0x20\n";
        const auto csv = write_text("in.csv", lines);
        const auto expected_bytes = addresslib::make_file(spec_1_14_70, sorted({ { 109'296, 0x10 }, { 5, 0x20 } }));

        // The input as output, under any spelling: refused, and the input stays as it was.
        for (const auto& output : { csv, path(".") + "/in.csv", path("../" + dir_.filename().string() + "/in.csv") }) {
            const auto r = run({ "pack", csv, output, "--version", "1.14.70.0" });
            EXPECT_EQ(r.status, 2) << output;
            EXPECT_EQ(r.err, "versionlib pack: " + output + " is the input file; the output needs a name of its own\n");
            EXPECT_EQ(read(csv), std::vector<std::uint8_t>(lines.begin(), lines.end())) << output;
        }

        // Only the output's own folder is made: a missing folder above it is named, and nothing is made.
        const auto marked = write_text("marked.csv", "\xEF\xBB\xBFid,offset\r\n" + lines);
        const auto out = path("a/b/versionlib-1-14-70-0.bin");
        auto r = run({ "pack", marked, out, "--version", "1.14.70.0" });
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "versionlib pack: cannot write " + out + " (there is no folder " + path("a") +
                             "; pack makes the output's own folder, none above it)\n");
        // The refusal must come before any folder is made; creating "a" first and failing
        // afterwards would leave it behind.
        EXPECT_FALSE(fs::exists(path("a")));

        // A byte-order mark in front is fine; UTF-16 text is named as such.
        fs::create_directory(path("a"));
        r = run({ "pack", marked, out, "--version", "1.14.70.0" });
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out,
            "created folder " + path("a/b") + "\n" + out +
                fmt::format(": 2 entries, {} bytes, game 1.14.70.0, pointer size 8\n", expected_bytes.size()));
        EXPECT_EQ(read(out), expected_bytes);
        // The length 8 is given because the text contains NULs: 2 bytes of byte-order mark and
        // three characters of 2 bytes each. The literal is split since "\xFE1" would be read as
        // one hex escape and "\02" as one octal escape.
        r = run({ "pack",
            write_text("wide.csv", std::string("\xFF\xFE"
                                               "1\0,\0"
                                               "2\0",
                                       8)),
            out, "--version", "1.14.70.0" });
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err,
            "versionlib pack: " + path("wide.csv") + ":1: the file is UTF-16 text; save it as UTF-8 or plain text\n");
        // The output written by the earlier run is still there byte for byte, so a failed pack
        // does not touch an existing file.
        EXPECT_EQ(read(out), expected_bytes);

        // An existing output is replaced whole, with nothing left beside it; a second run creates no folder.
        r = run({ "pack", write_text("one.csv", "7,0x70\n"), out, "--version", "1.14.70.0" });
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out, StartsWith(out + ": 1 entries"));
        // The new library is shorter than the old one, so overwriting in place without truncating
        // would leave old bytes at the end and fail here.
        EXPECT_EQ(read(out), addresslib::make_file(spec_1_14_70, std::vector<id_offset>{ { 7, 0x70 } }));
        // Counts what is in the output folder: a temporary file left beside the library would make
        // it 2.
        EXPECT_EQ(std::distance(fs::directory_iterator(path("a/b")), fs::directory_iterator()), 1);

        // A folder that cannot be written keeps its files, and no folder made for the output stays behind.
        r = run({ "pack", csv, path("in.csv/sub/out.bin"), "--version", "1.14.70.0" });
        EXPECT_EQ(r.status, 2);
        EXPECT_THAT(r.err, StartsWith("versionlib pack: cannot write " + path("in.csv/sub/out.bin") + " ("));
        EXPECT_EQ(read(csv), std::vector<std::uint8_t>(lines.begin(), lines.end()));
    }

    TEST_F(VersionlibCommands, VersionPartsAboveSixteenBitsShowWhatThePluginReads)
    {
        auto bytes = addresslib::make_file(spec_1_14_70, make_plugin_table());
        const std::uint32_t major = 65'537;
        const std::uint32_t build = 0x2'0000;
        // The four version parts follow the 4-byte format number, so the first lies at byte 4 and
        // the fourth at byte 16. memcpy writes them without asking anything of the buffer's
        // alignment.
        std::memcpy(bytes.data() + 4, &major, 4);
        std::memcpy(bytes.data() + 16, &build, 4);
        const auto file = write("versionlib-1-14-70-0.bin", bytes);

        auto r = run({ "info", file });
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr("game version   1.14.70.0 (65537 read as 1, 131072 read as 0)\n"));
        r = run({ "check", file });
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out,
            StartsWith(file + ": game 1.14.70.0 (65537 read as 1, 131072 read as 0), Steam, 7 entries\n"));
        EXPECT_THAT(run({ "diff", file, file }).out,
            HasSubstr("  game 1.14.70.0 (65537 read as 1, 131072 read as 0), Steam"));
    }

#ifndef _WIN32
    // What the output path is stays what it is: a link stays a link to the file written, a pipe or a device gets
    // the bytes where it is; only a regular file is replaced, whole.
    TEST_F(VersionlibCommands, PackWritesThroughLinksAndIntoPipesAndDevices)
    {
        const auto csv = write_text("in.csv", "109296,0x10\n5,0x20\n");
        const auto expected = addresslib::make_file(spec_1_14_70, sorted({ { 109'296, 0x10 }, { 5, 0x20 } }));
        const auto pack = [&](const std::string& a_out) {
            return run({ "pack", csv, a_out, "--version", "1.14.70.0" });
        };
        // Counts the names in a folder, so a temporary file left next to the output or next to a
        // link is noticed.
        const auto entries = [&](const std::string& a_folder) {
            return std::distance(fs::directory_iterator(path(a_folder)), fs::directory_iterator());
        };

        // A link into another folder, and a link to it: the file they name is written, and beside it only.
        write_text("target/library.bin", "old");
        fs::create_directory(path("links"));
        // A relative link target is resolved from the link's own folder, here links/, not from the
        // working directory.
        fs::create_symlink("../target/library.bin", path("links/link.bin"));
        fs::create_symlink("link.bin", path("links/chain.bin"));
        for (const auto* link : { "links/link.bin", "links/chain.bin" }) {
            const auto r = pack(path(link));
            ASSERT_EQ(r.status, 0) << link << ": " << r.err;
            // Replacing the output by renaming a new file over the path given would destroy the
            // link, so the target has to be found first.
            EXPECT_TRUE(fs::is_symlink(path(link))) << link;
            EXPECT_EQ(read(path("target/library.bin")), expected) << link;
            // The folder of the target still holds one file and the folder of the links just the
            // two links, so nothing is left over in either place.
            EXPECT_EQ(entries("target"), 1) << link;
            EXPECT_EQ(entries("links"), 2) << link;
        }
        fs::create_symlink("nowhere.bin", path("links/dangling.bin"));
        auto r = pack(path("links/dangling.bin"));
        EXPECT_EQ(r.status, 2);
        // The message gives the target as it is stored in the link. pack neither creates that file
        // nor puts a regular file in the link's place.
        EXPECT_EQ(r.err, "versionlib pack: cannot write " + path("links/dangling.bin") +
                             " (a link to nowhere.bin, which does not exist)\n");
        EXPECT_TRUE(fs::is_symlink(path("links/dangling.bin")));
        EXPECT_FALSE(fs::exists(path("links/nowhere.bin")));

        // A pipe: its reader gets the file. The reader is open before pack runs, so pack's open does not wait,
        // and the file fits the pipe's buffer, so nothing waits for a read; nothing hangs if pack never writes.
        ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
        // With O_NONBLOCK, opening for reading returns at once although no writer has the pipe
        // open yet; without it this line would wait forever.
        const int reader = ::open(path("pipe").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        r = pack(path("pipe"));
        // One byte more than expected, so that surplus output makes the sizes differ instead of
        // going unseen.
        std::vector<std::uint8_t> piped(expected.size() + 1);
        const auto got = ::read(reader, piped.data(), piped.size());
        ::close(reader);
        // read gives 0 or -1 if nothing arrived; the vector then becomes empty and the comparison
        // below fails with a clear message.
        piped.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(piped, expected);
        EXPECT_TRUE(fs::is_fifo(path("pipe")));

        // Devices: one that takes everything and one that is always full. Nodes of their own where the test may
        // make them (as root, where a device node replaced would be a broken machine), else the system's.
        const auto device = [&](const char* a_name, unsigned a_minor) {
            const auto own = path(a_name);
            // Linux's device number of major 1 (memory devices): the minor in the low byte, the major above it.
            const auto number = static_cast<dev_t>((1u << 8) | a_minor);
            return ::mknod(own.c_str(), S_IFCHR | 0600, number) == 0 ? own : std::string("/dev/") + a_name;
        };
        // Minor 3 is Linux's null device, which accepts and drops the bytes. The number passed to
        // mknod is 256 + 3 = 259.
        const auto null = device("null", 3);
        r = pack(null);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::is_character_file(null));
        // Minor 7 is the full device, where each write fails for lack of space. This shows that
        // pack reports a failed write to a device and leaves the node in place.
        const auto full = device("full", 7);
        r = pack(full);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "versionlib pack: cannot write " + full + " (No space left on device)\n");
        EXPECT_TRUE(fs::is_character_file(full));

        // A folder is no output.
        r = pack(path("target"));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "versionlib pack: cannot write " + path("target") + " (a folder, not a file)\n");
    }

    // A missing file and one behind a closed folder need different help from the user, so the
    // system's reason has to reach the message instead of "Failed to find".
    TEST_F(VersionlibCommands, AFolderThatMayNotBeEnteredIsNotAMissingFile)
    {
        if (::geteuid() == 0) {
            GTEST_SKIP() << "permissions do not apply to root";
        }
        const auto file = write("locked/versionlib-1-14-70-0.bin",
            addresslib::make_file(spec_1_14_70, make_plugin_table()));
        const auto csv = write_text("locked/in.csv", "1,0x10\n");
        // Mode 0 takes away the right to search the folder, so even asking whether the file exists
        // fails with a permission error.
        ASSERT_EQ(::chmod(path("locked").c_str(), 0), 0);
        // Both runs are finished and stored before the mode is restored, and the results are
        // checked after that. A failing check thus cannot leave a locked folder that TearDown is
        // unable to remove.
        const auto info = run({ "info", file });
        const auto pack = run({ "pack", csv, path("out.bin"), "--version", "1.14.70.0" });
        ::chmod(path("locked").c_str(), 0700);
        EXPECT_EQ(info.status, 2);
        EXPECT_EQ(info.err, "versionlib: failed to open address library file: " + file + " (Permission denied)\n");
        EXPECT_EQ(pack.status, 2);
        EXPECT_EQ(pack.err, "versionlib pack: cannot read " + csv + " (Permission denied)\n");
    }
#endif
}
