// What a player sees of whole runs: the sandbox (the stand-in game and extender) with the real Quillfern.dll,
// one row per scenario. The rows that quillfern_add_sandbox_test expresses are in sandbox-table.cmake; these
// need the sandbox's other options, exact logs or the order of the console's lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "PluginInfo.h"
#include "ScenarioRun.h"

namespace
{
    using e2e::Box;
    using e2e::Input;
    using e2e::Scenario;

    const std::string kLoaded = "sandbox: plugin Quillfern.dll: SFSEPlugin_Load returned true";
    const std::string kLibrary = "{world}\\Data\\SFSE\\Plugins\\versionlib-1-14-70-0.bin";
    const std::string kStoreLibrary = "{world}\\Data\\SFSE\\Plugins\\versionlib-1-14-70-0-1.bin";

    // The log's lines, "L message"; "{#}" is a number, "{0x}" an address, "{world}" the world's folder.
    const std::string kStartLine = std::string("I Quillfern v") + PluginInfo::kVersionText;
    const std::string kSteamGame = "I Game version 1.14.70.0, Steam edition, executable {world}\\StarfieldSandbox.exe";
    const std::string kStoreGame =
        "I Game version 1.14.70.0, Microsoft Store edition, executable {world}\\StarfieldSandbox.exe";
    // The sandbox's library: 500 filler entries and the game's five routines. The shared table's name is the same
    // in every process; the sandbox runs of one build take turns, so each start makes its own.
    const std::string kTable = "I Address library " + kLibrary +
                               ": 505 entries, shared table made by this plug-in in {#} ms";
    const std::string kPoolTrampoline = "I Trampoline: 64 bytes at {0x} from the extender's branch pool";
    const std::string kOwnTrampoline =
        "I Trampoline: 64 bytes at {0x} in a block of its own (the extender offers no branch pool)";
    const std::string kHooked = "I Console hook installed in GetReferencedObject at {0x}";
    const std::string kNothingInstalled = "I SFSE message 0 arrived but installed nothing";
    const std::string kSteamNeeds = "E Game version 1.14.70.0, Steam edition, needs the address library file "
                                    "Data\\SFSE\\Plugins\\versionlib-1-14-70-0.bin";
    const std::string kStoreNeeds = "E Game version 1.14.70.0, Microsoft Store edition, needs the address library "
                                    "file Data\\SFSE\\Plugins\\versionlib-1-14-70-0-1.bin";

    // A good start of the Steam edition, its trampoline from the branch pool, then a_more.
    std::vector<std::string> good_start(std::vector<std::string> a_more = {})
    {
        std::vector<std::string> lines{ kStartLine, kSteamGame, kTable, kPoolTrampoline };
        lines.insert(lines.end(), a_more.begin(), a_more.end());
        return lines;
    }

    // The report for any system error while the address library is read.
    std::string unreadable_library(const std::string& a_path, const std::string& a_platform)
    {
        return "Failed to locate an appropriate address library with the path: " + a_path +
               "\nThis means you are either missing the address library for this specific version of the game or "
               "running on unsupported platform.\nPlease continue to the mod page for address library to download an "
               "appropriate version or platform. \nIf one is not available, then it is likely that address library "
               "has not yet added support for this version of the game or this platform.\nCurrent version: "
               "1.14.70.0\nCurrent platform: " +
               a_platform;
        // clang-format on
    }

    // A second copy of the plug-in under another name, as a player who installed it twice would have.
    void add_second_copy(const std::filesystem::path& a_world)
    {
        const auto plugins = a_world / L"Data" / L"SFSE" / L"Plugins";
        std::filesystem::copy_file(plugins / L"Quillfern.dll", plugins / L"Quillfern2.dll");
    }

    // A path option the sandbox refuses: one line, status 2, nothing loaded and no log.
    Scenario refused_path(const std::string& a_name, const std::wstring& a_args, const std::string& a_line)
    {
        return Scenario{ .name = a_name,
            .args = a_args,
            .exitCode = 2,
            .console = { a_line },
            .never = { "plug-in(s) in", "sandbox: done" } };
    }

    // An --extra-ids file the sandbox refuses: one line, status 2, nothing loaded.
    Scenario extra_ids_refused(const std::string& a_name, const std::string& a_file, const std::string& a_line)
    {
        return Scenario{ .name = a_name,
            .args = L"--extra-ids extra.csv",
            .exitCode = 2,
            .console = { a_line },
            .never = { "plug-in(s) in", "sandbox: done" },
            .prepare = [a_file](const std::filesystem::path& a_world) {
                std::ofstream(a_world / L"extra.csv", std::ios::binary) << a_file;
            } };
    }

    std::string bad_input_script()
    {
        std::string script;
        // clang-format off
        script += "\n";                                // empty line
        script += "   \t \n";                          // blanks only
        script += std::string(64 * 1024, 'A') + "\n";  // a 64 KiB line
        script += std::string(4096, 'B') + "\r\n";     // the longest line the console takes
        script += std::string(4097, 'C') + "\n";       // one byte more
        script += "ab\x80" "cd\n";                     // a stray continuation byte
        script += "\xC0\xAF\n";                        // an overlong form of '/'
        script += "\xED\xA0\x80\n";                    // a UTF-16 surrogate
        script += "x\xE2\x82\n";                       // a sequence cut short by the line end
        script += std::string("zz\0zz\n", 6);          // a NUL byte
        script += "frobnicate the console\n";          // a command that does not exist
        script += "send\nsend -1\nsend 99999999999\n";  // send without a usable type
        script += "\x1b[31m\r\n";                      // a control sequence, CR LF
        script += "help\n";                            // still answering
        script += "\xE2\x82\xAC";                      // a valid three-byte character, then the end without a line feed
        // clang-format on
        return script;
    }

    const Scenario kScenarios[] = {
        {
            // A repeated message 0 leaves the working hook and says that it installed nothing.
            .name = "message_0_twice",
            .script = "send 0\nsend 0\nIron\n",
            .console = { "message 0 delivered to 1 listener(s)", "message 0 delivered to 1 listener(s)",
                "\"Iron\" names 0x00000014 Iron (kind 1)" },
            .log = good_start({ kHooked, "W GetReferencedObject is already hooked; ignoring the repeated install",
                kNothingInstalled }),
        },
        {
            // A game routine below the hook throws the game's own error; the console catches it above
            // GetReferencedObject, before the hook and after it.
            .name = "game_error_below_the_hook_is_caught_above_it",
            .script = "BADF00D\nsend 0\nBADF00D\nIron\nBADF00D\n14\n",
            .console = { "\"BADF00D\": the console caught the game's own error from below GetReferencedObject",
                "message 0 delivered to 1 listener(s)",
                "\"BADF00D\": the console caught the game's own error from below GetReferencedObject",
                "\"Iron\" names 0x00000014 Iron (kind 1)",
                "\"BADF00D\": the console caught the game's own error from below GetReferencedObject",
                "\"14\" names 0x00000014 Iron (kind 1)", "console: end of input" },
            .log = good_start({ kHooked }),
        },
        {
            // An editor ID matches as it is spelt, byte for byte: beyond ASCII too, and case included; the
            // commands' names are not case-sensitive. prid alone says what it takes, and help lines its
            // commands up.
            .name = "editor_ids_as_spelt",
            .script = "send 0\nCaf\xC3\xA9Marker\ncaf\xC3\xA9marker\nmyquestmarker\nPRID MyQuestMarker\nprid\nhelp\n",
            .console = { "message 0 delivered to 1 listener(s)",
                "\"Caf\xC3\xA9Marker\" names 0x00010005 Caf\xC3\xA9Marker (kind 1)",
                "\"caf\xC3\xA9marker\" names nothing", "\"myquestmarker\" names nothing",
                "\"MyQuestMarker\" names 0x0001A2B3 MyQuestMarker (kind 1)",
                "console: prid needs a reference (an editor ID or a hexadecimal form ID)",
                "Commands:", "  ref TEXT           look up TEXT exactly as typed",
                "  player.moveto REF  move the player to the reference REF",
                "  send TYPE          send the extender's message TYPE", "  quit               leave" },
            .log = good_start({ kHooked }),
        },
        {
            .name = "hook_in_own_trampoline_block",
            .args = L"--no-trampoline",
            .script = "send 0\nIron\ntrampoline\n",
            .console = { "\"Iron\" names 0x00000014 Iron (kind 1)", "in a block of the plug-in's own at 0x",
                "trampoline: generated stub at 0x" },
            .never = { "branch pool: plugin" },
            .log = std::vector{ kStartLine, kSteamGame, kTable, kOwnTrampoline, kHooked },
        },
        {
            .name = "script_file_until_quit",
            .script = "SEND 1\r\nquit\r\nsend 2\r\n",
            .console = { "> SEND 1", "message 1 delivered to 1 listener(s)", "> quit", "console: bye" },
            .never = { "message 2", "console: end of input" },
            .log = good_start(),
            .input = Input::kScript,
        },
        {
            .name = "bad_input",
            .script = bad_input_script(),
            .console = { "> (65536 bytes)", "console: line of 65536 bytes is too long (at most 4096); ignored",
                "\"" + std::string(4096, 'B') + "\" names nothing", "> (4097 bytes)", "> ab\\x80cd",
                "console: line is not UTF-8 (byte 0x80 at column 3); ignored",
                "console: line is not UTF-8 (byte 0xC0 at column 1); ignored",
                "console: line is not UTF-8 (byte 0xED at column 1); ignored",
                "console: line is not UTF-8 (byte 0xE2 at column 2); ignored", "> zz\\x00zz",
                "console: line holds a NUL byte at column 3; ignored",
                "console: unknown command \"frobnicate\" (type help for the commands)",
                "console: send needs a message type", "console: send needs a message type",
                "console: send needs a message type", "> \\x1B[31m", "\"\\x1B[31m\" names nothing",
                "Commands:", "> \xE2\x82\xAC", "\"\xE2\x82\xAC\" names nothing", "console: end of input" },
            .log = good_start(),
        },
        {
            .name = "null_load_interface",
            .args = L"--null-interface",
            .exitCode = 1,
            .never = { "SFSEPlugin_Load returned" },
            .box = Box{ "Quillfern.dll", "SFSE/API.cpp(#): interface is null" },
        },
        {
            .name = "refused_listener",
            .args = L"--refuse-listener",
            .script = "send 0\nIron\n",
            .console = { kLoaded, "message 0 delivered to 0 listener(s)", "\"Iron\" names nothing" },
            .log = good_start({ "E Failed to register messaging listener for SFSE" }),
        },
        {
            .name = "no_messaging_interface",
            .args = L"--no-messaging",
            .script = "send 0\n",
            .console = { kLoaded, "message 0 delivered to 0 listener(s)" },
            .log = good_start({ "E SFSE offers no messaging interface: messaging listener for SFSE not registered" }),
        },
        {
            .name = "newer_interface_versions",
            .args = L"--interface-version 1=2 --interface-version 4=9",
            .console = { kLoaded },
            .log = std::vector<std::string>{ kStartLine, kSteamGame, kTable, "W interface definition is out of date",
                "I SFSE messaging interface is version 2; the newest this plug-in knows is version 1",
                "W interface definition is out of date",
                "I SFSE task interface is version 9; the newest this plug-in knows is version 1", kPoolTrampoline },
        },
        {
            .name = "older_interface_versions",
            .args = L"--interface-version 1=0 --interface-version 3=1",
            .console = { kLoaded },
            .log = good_start(),
        },
        {
            .name = "branch_pool_answers_null",
            .args = L"--pool-null",
            .console = { "branch pool: plugin 1 asked for 64 bytes, answered null", kLoaded },
            .log = std::vector<std::string>{ kStartLine, kSteamGame, kTable,
                "I Trampoline: 64 bytes at {0x} in a block of its own (the extender's branch pool gave none)" },
        },
        {
            .name = "no_trampoline_interface",
            .args = L"--no-trampoline",
            .console = { kLoaded },
            .never = { "branch pool" },
            .log = std::vector{ kStartLine, kSteamGame, kTable, kOwnTrampoline },
        },
        {
            // A library of a real game's size, in descending order: the routines are found among a million
            // other IDs after the sort.
            .name = "million_entry_library",
            .args = L"--addresslib descending --addresslib-entries 1000000",
            .script = "send 0\nIron\n14\n",
            .console = { "versionlib-1-14-70-0.bin: descending, 1000000 entries", kLoaded,
                "\"Iron\" names 0x00000014 Iron (kind 1)", "\"14\" names 0x00000014 Iron (kind 1)" },
            .never = { "box caption" },
            .log = std::vector<std::string>{ kStartLine, kSteamGame,
                "I Address library " + kLibrary + ": 1000000 entries, shared table made by this plug-in in {#} ms",
                kPoolTrampoline, kHooked },
        },
        {
            .name = "microsoft_store_edition",
            .args = L"--edition msstore",
            .console = { kLoaded },
            .never = { "steam_api64" },
            .log = std::vector<std::string>{ kStartLine, kStoreGame,
                "I Address library " + kStoreLibrary + ": 505 entries, shared table made by this plug-in in {#} ms",
                kPoolTrampoline },
        },
        {
            // The second copy checks the file's header, then attaches to the table the first copy unpacked: the
            // entries it would fail on, written after the first load, are never read. The damage lies past the
            // start the copy reads and digests to know the file for the table's, in a file too large to be read
            // whole.
            .name = "second_copy_shares_the_table",
            .args = L"--addresslib-entries 40000 --addresslib-after-first bad-type",
            .script = "send 0\n",
            .console = { kLoaded, "sandbox: plugin Quillfern2.dll: SFSEPlugin_Load returned true",
                "message 0 delivered to 2 listener(s)" },
            .never = { "box caption" },
            // Both copies are named Quillfern and write the same file: the second one's start empties it.
            .log = std::vector<std::string>{ kStartLine, kSteamGame,
                "I Address library " + kLibrary +
                    ": 40000 entries, shared table found made by another plug-in in {#} ms",
                kPoolTrampoline, kHooked, kHooked },
            .prepare = add_second_copy,
        },
        // Paths: relative ones start from --relative-to's folder (run-sandbox.sh gives the caller's), else from
        // the working folder; a path option without a usable value stops the sandbox before anything loads.
        {
            .name = "relative_paths_from_the_callers_folder",
            .args = L"--relative-to \"{world}\\caller\" --script script.txt --documents docs",
            .console = { kLoaded, "> log", "log: {world}\\caller\\docs\\My Games\\Starfield\\SFSE\\Logs\\Quillfern.log",
                "] [I] Quillfern v" + std::string(PluginInfo::kVersionText), "console: end of input" },
            .prepare =
                [](const std::filesystem::path& a_world) {
                    std::filesystem::create_directory(a_world / L"caller");
                    std::ofstream(a_world / L"caller" / L"script.txt", std::ios::binary) << "log\n";
                    // The same name in the working folder, which must not be read.
                    std::ofstream(a_world / L"script.txt", std::ios::binary) << "quit\n";
                },
        },
        {
            .name = "relative_paths_from_the_working_folder",
            .args = L"--script script.txt --documents docs",
            .console = { kLoaded, "> log", "log: {world}\\docs\\My Games\\Starfield\\SFSE\\Logs\\Quillfern.log" },
            .prepare =
                [](const std::filesystem::path& a_world) {
                    std::ofstream(a_world / L"script.txt", std::ios::binary) << "log\n";
                },
        },
        refused_path("empty_documents_folder", L"--documents \"\"",
            "sandbox: --documents needs a folder, and the name given is empty"),
        refused_path("blank_script_file", L"--script \" \"",
            "sandbox: --script needs a file, and the name given is empty"),
        refused_path("empty_plugins_folder", L"--plugins \"\"",
            "sandbox: --plugins needs a folder, and the name given is empty"),
        refused_path("empty_relative_to_folder", L"--relative-to \"\"",
            "sandbox: --relative-to needs a folder, and the name given is empty"),
        refused_path("script_without_its_file", L"--script", "sandbox: --script needs a file, and none was given"),
        // A value an option does not take: the option, the value and the values it takes, in one line.
        refused_path("unknown_address_library_kind", L"--addresslib bogus",
            "sandbox: --addresslib needs a kind (valid, missing, bad-format, mismatch, truncated-header, "
            "truncated-entries, bad-type, lying-count, zero-pointer-size, long-name, descending, without-lookup-ids, "
            "without-routine-id), and \"bogus\" is not one (--help lists the options)"),
        refused_path("address_library_kind_missing", L"--addresslib-after-first",
            "sandbox: --addresslib-after-first needs a kind (valid, missing, bad-format, mismatch, truncated-header, "
            "truncated-entries, bad-type, lying-count, zero-pointer-size, long-name, descending, without-lookup-ids, "
            "without-routine-id), and none was given"),
        refused_path("message_type_not_a_number", L"--send 0x1",
            "sandbox: --send needs a message type (a number from 0 to 4294967295), and \"0x1\" is not one"),
        refused_path("too_few_library_entries", L"--addresslib-entries 4",
            "sandbox: --addresslib-entries needs a number of entries (5 to 4294967295: the game's 5 routines among "
            "filler entries), and \"4\" is not one"),
        refused_path("interface_id_out_of_range", L"--interface-version 5=1",
            "sandbox: --interface-version needs ID=N (ID 1 to 4: 1 messaging, 2 trampoline, 3 menu, 4 task; N from 0 "
            "to 4294967295), and \"5=1\" is not one"),
        refused_path("unknown_option", L"--frobnicate",
            "sandbox: unknown option --frobnicate (--help lists the options)"),
        refused_path("plugins_folder_that_does_not_exist", L"--plugins nowhere",
            "sandbox: --plugins: there is no folder {world}\\nowhere"),
        refused_path("script_file_that_does_not_exist", L"--script nothing.txt",
            "sandbox: cannot open the script {world}\\nothing.txt (error 2"),
        // Blocks of stand-in code for other plug-ins' IDs: an ID the game has already is refused before anything
        // loads.
        extra_ids_refused("extra_id_of_a_game_routine", "900001,16\n86125,16\n",
            "sandbox: --extra-ids, line 2: ID 86125 is the stand-in game's own FindFormByFormID; take an ID the game "
            "does not have"),
        extra_ids_refused("extra_id_of_a_filler_entry", "12,16\n",
            "sandbox: --extra-ids, line 1: ID 12 is already in the stand-in game's address library, one of its 500 "
            "filler entries; take an ID above 1122"),
        extra_ids_refused("extra_id_twice", "# id,size\n900001,16\n\n900001 , 32\n",
            "sandbox: --extra-ids {world}\\extra.csv, line 4: ID 900001 is listed twice (first on line 2)"),
        extra_ids_refused("extra_id_line_malformed", "900001;16\n",
            "sandbox: --extra-ids {world}\\extra.csv, line 1: \"900001;16\" is not \"id,size\" (two decimal numbers)"),
        extra_ids_refused("extra_id_kind_unknown", "900001,16,jump\n",
            "sandbox: --extra-ids {world}\\extra.csv, line 1: \"jump\" names no kind of block: the third field is "
            "call, for a routine with a call site, or left out"),
        extra_ids_refused("extra_id_call_block_too_small", "900001, 19 , call\n",
            "sandbox: --extra-ids {world}\\extra.csv, line 1: size 19 is outside 20 to 65536 bytes for a call block"),
        extra_ids_refused("extra_ids_beyond_the_room",
            "900001,65536\n900002,65536\n900003,65536\n900004,65536\n"
            "900005,65536\n900006,65536\n900007,65536\n900008,65536\n"
            "900009,65536\n900010,65536\n900011,65536\n900012,65536\n"
            "900013,65536\n900014,65536\n900015,65536\n900016,65536\n"
            "900017,16\n",
            "sandbox: --extra-ids: the blocks take 1048592 bytes, more than the 1048576 the stand-in game has room "
            "for"),
        {
            // The blocks are listed in the library, so another plug-in's IDs resolve beside Quillfern's.
            .name = "extra_ids_beside_quillfern",
            .args = L"--extra-ids extra.csv",
            .script = "send 0\nIron\npatch\n",
            .console = { "sandbox: extra ID 900001: 5 bytes of stand-in code at offset 0x",
                "sandbox: extra ID 900002: 20 bytes of stand-in code at offset 0x",
                "sandbox: extra ID 900003: 24 bytes of stand-in code at offset 0x",
                "address library versionlib-1-14-70-0.bin: valid, 508 entries", kLoaded,
                "\"Iron\" names 0x00000014 Iron (kind 1)", ", 5 bytes: 31 C0 C3 CC CC",
                ", 20 bytes: 31 C0 C3 CC CC CC CC CC CC CC CC CC CC CC CC CC CC CC CC CC",
                // a call site at byte 4, to the callee at byte 16
                ", 24 bytes: 48 83 EC 28 E8 07 00 00 00 48 83 C4 28 C3 CC CC 8D 41 01 C3 CC CC CC CC" },
            .log = std::vector<std::string>{ kStartLine, kSteamGame,
                "I Address library " + kLibrary + ": 508 entries, shared table made by this plug-in in {#} ms",
                kPoolTrampoline, kHooked },
            .prepare =
                [](const std::filesystem::path& a_world) {
                    std::ofstream(a_world / L"extra.csv", std::ios::binary) << "900001,5\n900002,20\n900003,24,call\n";
                },
        },
        {
            .name = "real_box_without_a_display",
            .args = L"--real-box --null-interface",
            .exitCode = 1,
            .console = { "sandbox: --real-box: there is no display (DISPLAY is not set)" },
            // Said once: no failed window after it.
            .never = { "could not open as a window" },
            .box = Box{ "Quillfern.dll", "SFSE/API.cpp(#): interface is null" },
        },
        {
            .name = "no_documents_folder",
            .args = L"--no-documents",
            .script = "log\n",
            .console = { "failed to get known folder path", kLoaded,
                "log: the Documents folder cannot be found, so there is no log" },
        },
    };

    // Starts that end the game while it is being identified or its address library is loaded: the box, and
    // this start's own log, whose last record is the box's message.
    struct FatalStart
    {
        std::string name;
        std::wstring args;
        std::string source;               // the box names this file, then the line
        std::string message;              // the box's message ("{world}": the world's folder)
        std::vector<std::string> before;  // the log's records before the message's critical one
    };

    void PrintTo(const FatalStart& a_start, std::ostream* a_out) { *a_out << a_start.name; }

    const std::vector<std::string> kBeforeLibrary{ kStartLine, kSteamGame, kSteamNeeds };

    // A damaged file: the lines before its report, the last of them naming the damage.
    std::vector<std::string> before_damaged(const std::string& a_library, const std::string& a_damage,
        std::vector<std::string> a_before = kBeforeLibrary)
    {
        a_before.push_back("E Address library " + a_library + " is damaged: " + a_damage);
        return a_before;
    }

    const FatalStart kFatalStarts[] = {
        // The game's executable, as the plug-in identifies it.
        { "game_path_unknown", L"--game-exe no-path", "REL/Module.cpp",
            "Failed to obtain the path of the game executable (error 0x00000005).", { kStartLine } },
        { "game_module_not_found", L"--game-exe not-loaded", "REL/Module.cpp",
            "failed to initializing module info with null module base", { kStartLine } },
        { "game_without_version_resource", L"--game-exe no-version", "REL/Module.cpp",
            "The game executable has no version information (error 0x00000715):\n{world}\\StarfieldSandbox.exe",
            { kStartLine } },
        { "game_without_product_version", L"--game-exe no-product-version", "REL/Module.cpp",
            "The game executable's version information has no ProductVersion:\n{world}\\StarfieldSandbox.exe",
            { kStartLine } },
        { "game_product_version_not_a_build", L"--game-exe bad-product-version", "REL/Module.cpp",
            "The game executable's ProductVersion \"beta.2\" is not a build version (field 1 has no digits).",
            { kStartLine } },
        // The address library: each way a player's file can be wrong.
        { "address_library_missing", L"--addresslib missing", "REL/ID.cpp",
            "Failed to find address library file: \n" + kLibrary, kBeforeLibrary },
        { "address_library_missing_microsoft_store", L"--addresslib missing --edition msstore", "REL/ID.cpp",
            "Failed to find address library file: \n" + kStoreLibrary, { kStartLine, kStoreGame, kStoreNeeds } },
        { "address_library_old_format", L"--addresslib bad-format", "REL/ID.cpp",
            "Unsupported address library format: 1\nCompiled IDDatabase version: 2\nThis means this script extender "
            "plugin is incompatible with the address library available for this version of the game, and thus does "
            "not support it.",
            kBeforeLibrary },
        { "address_library_for_another_build", L"--addresslib mismatch", "REL/ID.cpp",
            "Address library version mismatch.\nRead-in: 1.14.71.0", kBeforeLibrary },
        { "address_library_cut_short", L"--addresslib truncated-entries", "REL/ID.cpp",
            unreadable_library(kLibrary, "Steam"),
            before_damaged(kLibrary, "the file ends inside entry index 504 of 505, at byte {#}") },
        { "address_library_cut_short_microsoft_store", L"--addresslib truncated-header --edition msstore", "REL/ID.cpp",
            unreadable_library(kStoreLibrary, "Microsoft Store"),
            before_damaged(kStoreLibrary, "the file ends inside its header, after {#} bytes",
                { kStartLine, kStoreGame, kStoreNeeds }) },
        { "address_library_count_beyond_file", L"--addresslib lying-count", "REL/ID.cpp",
            unreadable_library(kLibrary, "Steam"),
            before_damaged(kLibrary, "the header claims 4294967295 entries, but only {#} bytes follow it") },
        { "address_library_unknown_entry_type", L"--addresslib bad-type", "REL/ID.cpp", "unhandled type",
            before_damaged(kLibrary, "unhandled type (entry index {#}: type byte 0x28 at byte {#})") },
        { "address_library_scaled_entry_without_pointer_size", L"--addresslib zero-pointer-size", "REL/ID.cpp",
            "Damaged address library: entry 0 has a scaled offset, but the pointer size is 0.\nPath: " + kLibrary,
            before_damaged(kLibrary,
                "entry 0 has a scaled offset, but the pointer size is 0 (type byte 0xC1 at byte {#})") },
    };

    // The log an earlier start left: the same first line as any start's, then one no start writes.
    const std::string kStaleLog = "[23:59:58.000] [ 1   ] [I] " + kStartLine.substr(2) +
                                  "\r\n"
                                  "[23:59:58.001] [ 1   ] [I] a line of an earlier start\r\n";

    void plant_stale_log(const std::filesystem::path& a_world)
    {
        const auto logs = a_world / L"Documents" / L"My Games" / L"Starfield" / L"SFSE" / L"Logs";
        std::filesystem::create_directories(logs);
        const auto file = logs / L"Quillfern.log";
        std::ofstream(file, std::ios::binary) << kStaleLog;
        std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) - std::chrono::hours(24));
    }

    std::string replace_all(std::string a_text, const std::string& a_from, const std::string& a_to)
    {
        for (auto at = a_text.find(a_from); at != std::string::npos; at = a_text.find(a_from, at + a_to.size())) {
            a_text.replace(at, a_from.size(), a_to);
        }
        return a_text;
    }

    std::string show(const std::vector<std::string>& a_entries)
    {
        std::string text;
        for (const auto& entry : a_entries) {
            text += entry + "\n";
        }
        return text;
    }

    class FatalStarts : public testing::TestWithParam<FatalStart>
    {};

    TEST_P(FatalStarts, EndTheGameWithTheBoxAndTheReasonLastInAFreshLog)
    {
        const auto& start = GetParam();
        const auto seen = e2e::run_scenario(
            Scenario{ .name = start.name, .args = start.args, .exitCode = 1, .prepare = plant_stale_log });
        std::string transcript;
        for (const auto& line : seen.output) {
            transcript += line + "\n";
        }
        SCOPED_TRACE("sandbox output:\n" + transcript);
        const auto world = seen.world.string();
        const auto message = replace_all(start.message, "{world}", world);

        EXPECT_EQ(seen.exitCode, 1u);
        EXPECT_EQ(transcript.find("SFSEPlugin_Load returned"), std::string::npos);

        ASSERT_TRUE(seen.box.has_value()) << "no fatal box";
        EXPECT_EQ(seen.box->caption, "Quillfern.dll");
        EXPECT_TRUE(e2e::matches_with_line(start.source + "(#): " + message, seen.box->text))
            << "box text:\n"
            << seen.box->text << "\nwanted:\n"
            << start.source << "(#): " << message;

        // Written by this start: the earlier start's file was emptied, and its time is this start's.
        ASSERT_TRUE(seen.log.has_value()) << "no log file";
        ASSERT_TRUE(seen.logWritten.has_value());
        EXPECT_GE(*seen.logWritten, seen.started - std::chrono::seconds(2));
        const auto& entries = *seen.log;
        ASSERT_EQ(entries.size(), start.before.size() + 1) << show(entries);
        for (std::size_t i = 0; i < start.before.size(); ++i) {
            EXPECT_TRUE(e2e::matches_log_entry(start.before[i], entries[i], world)) << "record " << i << ":\n"
                                                                                    << entries[i] << "\nwanted:\n"
                                                                                    << start.before[i];
        }
        EXPECT_EQ(entries.back(), "C " + message);
    }

    INSTANTIATE_TEST_SUITE_P(Sandbox, FatalStarts, testing::ValuesIn(kFatalStarts),
        [](const testing::TestParamInfo<FatalStart>& a_info) { return a_info.param.name; });

    class Scenarios : public testing::TestWithParam<Scenario>
    {};

    TEST_P(Scenarios, ShowThePlayerWhatTheyExpect)
    {
        const auto& scenario = GetParam();
        const auto seen = e2e::run_scenario(scenario);

        std::string transcript;
        for (const auto& line : seen.output) {
            transcript += line.size() > 300 ? line.substr(0, 300) + "..." : line;
            transcript += "\n";
        }
        SCOPED_TRACE("sandbox output:\n" + transcript);

        EXPECT_EQ(seen.exitCode, scenario.exitCode);
        if (scenario.exitCode == 0) {
            // A clean end, never a crash: the sandbox got to its last line.
            ASSERT_FALSE(seen.output.empty());
            EXPECT_EQ(seen.output.back(), "sandbox: done");
        }

        std::size_t next = 0;
        const auto world = seen.world.string();
        for (const auto& wanted : scenario.console) {
            const auto text = replace_all(wanted, "{world}", world);
            while (next < seen.output.size() && seen.output[next].find(text) == std::string::npos) {
                ++next;
            }
            if (next == seen.output.size()) {
                ADD_FAILURE() << "no line holding \"" << text << "\" (in this order)";
                break;
            }
            ++next;
        }
        for (const auto& unwanted : scenario.never) {
            for (const auto& line : seen.output) {
                EXPECT_EQ(line.find(unwanted), std::string::npos) << "unexpected line: " << line;
            }
        }

        if (scenario.log) {
            ASSERT_TRUE(seen.log.has_value()) << "no log file";
            const auto& entries = *seen.log;
            ASSERT_EQ(entries.size(), scenario.log->size()) << show(entries);
            for (std::size_t i = 0; i < entries.size(); ++i) {
                EXPECT_TRUE(e2e::matches_log_entry((*scenario.log)[i], entries[i], world))
                    << "record " << i << ":\n"
                    << entries[i] << "\nwanted:\n"
                    << (*scenario.log)[i];
            }
        } else {
            EXPECT_FALSE(seen.log.has_value()) << "a log file exists";
        }

        if (scenario.box) {
            ASSERT_TRUE(seen.box.has_value()) << "no fatal box";
            EXPECT_EQ(seen.box->caption, scenario.box->caption);
            const auto wanted = replace_all(scenario.box->text, "{world}", world);
            // clang-format off
            EXPECT_TRUE(e2e::matches_with_line(wanted, seen.box->text))
                << "box text:\n" << seen.box->text << "\nwanted:\n" << wanted;
            // clang-format on
        } else {
            EXPECT_FALSE(seen.box.has_value()) << "a fatal box: " << seen.box->text;
        }
    }

    INSTANTIATE_TEST_SUITE_P(Sandbox, Scenarios, testing::ValuesIn(kScenarios),
        [](const testing::TestParamInfo<Scenario>& a_info) { return a_info.param.name; });

    // The addresses in the log are the ones the game shows: the hook is in the routine the console calls, and the
    // trampoline the log names holds the generated stub, from the branch pool or from a block of its own.
    TEST(LogAddresses, AreTheOnesTheGameShows)
    {
        for (const std::wstring args : { L"", L"--no-trampoline" }) {
            SCOPED_TRACE(std::string(args.begin(), args.end()));
            const auto seen = e2e::run_scenario(
                Scenario{ .name = "log_addresses", .args = args, .script = "send 0\npatch\ntrampoline\n" });
            ASSERT_TRUE(seen.log.has_value());
            const auto address_after = [&](const std::string& a_prefix) {
                for (const auto& entry : *seen.log) {
                    if (entry.rfind(a_prefix, 0) == 0) {
                        const auto rest = entry.substr(a_prefix.size());
                        return rest.substr(0, rest.find_first_not_of("0123456789ABCDEFx"));
                    }
                }
                return std::string("(no entry \"" + a_prefix + "\")");
            };
            const auto routine = address_after("I Console hook installed in GetReferencedObject at ");
            const auto block = address_after("I Trampoline: 64 bytes at ");
            const auto shows = [&](const std::string& a_text) {
                return std::any_of(seen.output.begin(), seen.output.end(),
                    [&](const std::string& a_line) { return a_line.rfind(a_text, 0) == 0; });
            };
            EXPECT_TRUE(shows("patch: GetReferencedObject at " + routine + ",")) << routine;
            EXPECT_TRUE(shows("trampoline: generated stub at " + block + " in ")) << block;
        }
    }

    // The checker itself: a box text must match up to the line number, and only a number may fill the hole.
    TEST(ScenarioChecks, BoxTextPatternStandsInOnlyForALineNumber)
    {
        struct Case
        {
            const char* text;
            bool matches;
        };
        const Case cases[] = {
            { "SFSE/API.cpp(51): interface is null", true },
            { "SFSE/API.cpp(): interface is null", false },
            { "SFSE/API.cpp(5x): interface is null", false },
            { "SFSE/API.cpp(51): interface is nul", false },
            { "src/SFSE/API.cpp(51): interface is null", false },
        };
        for (const auto& c : cases) {
            EXPECT_EQ(e2e::matches_with_line("SFSE/API.cpp(#): interface is null", c.text), c.matches) << c.text;
        }
    }

    TEST(ScenarioChecks, LogEntriesKeepTheirLevelAndJoinContinuationLines)
    {
        const auto entries = e2e::parse_log("[23:47:46.918] [ 36  ] [I] Quillfern v1.2.3.4\r\n"
                                            "[23:47:46.919] [1234 ] [C] first\r\nsecond\r\n"
                                            "not a log line\r\n");
        EXPECT_EQ(entries, (std::vector<std::string>{ "I Quillfern v1.2.3.4", "C first\nsecond\nnot a log line" }));
        EXPECT_EQ(e2e::parse_log("garbage\n"), std::vector<std::string>{ "?garbage" });
    }
}
