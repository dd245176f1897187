/*
 * Turns the command-line arguments into an Options structure and builds the help text from the
 * same table of rows. Parsing looks an argument up in the table, reads the value its row asks for
 * into a temporary, and hands that to the row's own function, which writes the setting. Reading
 * checks the value first, so those functions can take its range and spelling for granted. Relative
 * paths are resolved after the last argument is read, so their base folder may be named anywhere
 * on the line. The first error ends the parsing and comes back as text; success is an empty
 * optional.
 */
#include "Options.h"

#include <algorithm>
#include <string_view>

#include "Output.h"
#include "Parse.h"

namespace sandbox
{
    namespace
    {
        // What follows an option on the command line.
        enum class Value
        {
            none,
            // Only this kind consults least; the upper end is what a std::uint32_t can hold.
            number,     // a decimal number, at least the row's least
            id_number,  // ID=N: an extender interface ID from 1 to 4, and a number
            // The word is compared exactly, case included, and reaches apply through Given::text.
            word,       // one of the row's words
            folder,     // a path; a text that names nothing is refused before any file system call sees it
            // Read just as a folder is: nothing here looks whether the path exists or which of the
            // two it is.
            file,
        };

        // The value as the row's apply takes it: the text, and what it reads as for its kind.
        struct Given
        {
            // UTF-8, filled for every kind of value, because a refusal quotes it.
            std::string text;
            // For ID=N this is the ID, already known to be 1 to 4 when apply sees it.
            std::uint32_t number{ 0 };
            std::uint32_t second{ 0 };  // N of ID=N
            // Made from the wide argument rather than from text, so the name does not pass through
            // UTF-8 on its way. Still as typed here; parse_options resolves it later.
            std::filesystem::path path;
        };

        // One option: its name, its value, the words or range the value may take, its help line and what it
        // sets. The usage, the parsing and every error come from these rows.
        struct Option
        {
            // The whole argument, dashes included: a form like "--plugins=DIR" matches no row.
            std::string_view name;
            std::string_view shown;  // the value in the usage: "DIR", "KIND"
            Value value;
            std::string_view what;                     // the value in errors: "a message type"
            // A function rather than a list, so that a row can share the names another table
            // already keeps. A row of kind word must set it, since read_value calls it without a
            // null check.
            std::vector<std::string_view> (*words)();  // the words a word option takes
            // Text for the messages only. The check itself uses least, so a changed limit has to
            // be changed in both.
            std::string_view range;                    // what a number may be, in words
            // Only marks the word in the usage; nothing here sets it as the value.
            std::string_view fallback;                 // the word taken without the option
            std::string_view help;
            // A plain function pointer, which a lambda converts to only while it captures nothing.
            // Whatever it needs must come through its two parameters.
            void (*apply)(Options&, const Given&);
            // Last and defaulted, so that a row without a lower limit can leave it out.
            std::uint32_t least{ 0 };
        };

        std::vector<std::string_view> edition_words() { return { "steam", "msstore" }; }

        // The upper figure is the largest std::uint32_t, the type these values are read into.
        constexpr std::string_view kAnyNumber = "a number from 0 to 4294967295";

        // The fields are given by position, in the order Option declares them, and the usage lists
        // the rows in this order. The rows that dereference a parsed kind rely on read_value
        // having found the word in the same row's list, so that list and the parser must accept
        // the same names.
        const Option kOptions[] = {
            { "--plugins", "DIR", Value::folder, "a folder", nullptr, {}, {}, "load plug-ins from DIR instead",
                [](Options& o, const Given& g) { o.pluginFolder = g.path; } },
            { "--send", "TYPE", Value::number, "a message type", nullptr, kAnyNumber, {},
                "send the extender message TYPE after loading (repeatable)",
                [](Options& o, const Given& g) { o.messages.push_back(g.number); } },
            { "--no-messaging", {}, Value::none, {}, nullptr, {}, {}, "offer no messaging interface",
                [](Options& o, const Given&) { o.extender.offerMessaging = false; } },
            { "--no-trampoline", {}, Value::none, {}, nullptr, {}, {}, "offer no trampoline interface",
                [](Options& o, const Given&) { o.extender.offerTrampoline = false; } },
            { "--no-menu", {}, Value::none, {}, nullptr, {}, {}, "offer no menu interface",
                [](Options& o, const Given&) { o.extender.offerMenu = false; } },
            { "--no-task", {}, Value::none, {}, nullptr, {}, {}, "offer no task interface",
                [](Options& o, const Given&) { o.extender.offerTask = false; } },
            { "--pool-null", {}, Value::none, {}, nullptr, {}, {}, "the branch pool answers null",
                [](Options& o, const Given&) { o.extender.poolReturnsNull = true; } },
            { "--refuse-listener", {}, Value::none, {}, nullptr, {}, {}, "refuse every listener registration",
                [](Options& o, const Given&) { o.extender.refuseListener = true; } },
            { "--interface-version", "ID=N", Value::id_number, "ID=N", nullptr,
                "ID 1 to 4: 1 messaging, 2 trampoline, 3 menu, 4 task; N from 0 to 4294967295", {},
                "report version N for interface ID (1 messaging, 2 trampoline, 3 menu, 4 task)",
                [](Options& o, const Given& g) {
                    auto& e = o.extender;
                    // The order follows the interface IDs, and the subtraction turns an ID into an
                    // index: "3=7" gives number 3 and second 7, so slots[2], the menu version,
                    // becomes 7. An ID outside 1 to 4 would index past the array; read_value
                    // refuses those.
                    std::uint32_t* slots[] = { &e.messagingVersion, &e.trampolineVersion, &e.menuVersion,
                        &e.taskVersion };
                    *slots[g.number - 1] = g.second;
                } },
            { "--null-interface", {}, Value::none, {}, nullptr, {}, {}, "call SFSEPlugin_Load without a load interface",
                [](Options& o, const Given&) { o.loader.nullInterface = true; } },
            { "--real-box", {}, Value::none, {}, nullptr, {}, {},
                "show fatal boxes as real windows instead of printing them",
                [](Options& o, const Given&) { o.loader.captureBoxes = false; } },
            { "--script", "FILE", Value::file, "a file", nullptr, {}, {},
                "run the console's commands from FILE (else from standard input)",
                [](Options& o, const Given& g) { o.script = g.path; } },
            { "--no-console", {}, Value::none, {}, nullptr, {}, {},
                "end after the messages instead of opening the console",
                [](Options& o, const Given&) { o.console = false; } },
            { "--documents", "DIR", Value::folder, "a folder", nullptr, {}, {},
                "give the plug-ins DIR as their Documents folder (their log goes there)",
                [](Options& o, const Given& g) { o.documents.folder = g.path; } },
            { "--no-documents", {}, Value::none, {}, nullptr, {}, {}, "the plug-ins' Documents folder lookup fails",
                [](Options& o, const Given&) { o.documents.missing = true; } },
            { "--edition", "EDITION", Value::word, "an edition", edition_words, {}, "steam",
                "the game's store edition (steam: steam_api64.dll beside the sandbox is loaded)",
                [](Options& o, const Given& g) { o.library.msstore = g.text == "msstore"; } },
            { "--addresslib", "KIND", Value::word, "a kind", library_kind_names, {}, "valid",
                "the address library the sandbox writes for itself before loading (without-lookup-ids lacks 198219 "
                "and 86125, without-routine-id lacks 109296)",
                [](Options& o, const Given& g) { o.library.kind = *parse_library_kind(g.text); } },
            { "--extra-ids", "FILE", Value::file, "a file", nullptr, {}, {},
                "for each \"id,size\" line of FILE, a block of stand-in code of that size (a routine that returns 0, "
                "padded) listed under that ID in the address library; \"id,size,call\": a routine that returns its "
                "first argument + 1 from a call rel32 at byte 4 (at least 20 bytes)",
                [](Options& o, const Given& g) { o.extraIDs = g.path; } },
            { "--addresslib-after-first", "KIND", Value::word, "a kind", library_kind_names, {}, {},
                "rewrite the address library as KIND once the first plug-in has loaded",
                [](Options& o, const Given& g) { o.library.afterFirst = parse_library_kind(g.text); } },
            { "--relative-to", "DIR", Value::folder, "a folder", nullptr, {}, {},
                "take relative paths in the other options from DIR (default: the working folder; "
                "scripts/run-sandbox.sh gives the folder it was started from)",
                [](Options& o, const Given& g) { o.relativeTo = g.path; } },
            { "--addresslib-entries", "N", Value::number, "a number of entries", nullptr,
                "5 to 4294967295: the game's 5 routines among filler entries", {},
                "the address library lists N entries (default 505): the game's routines among filler entries",
                [](Options& o, const Given& g) { o.library.entries = g.number; }, 5 },
            { "--game-exe", "KIND", Value::word, "a kind", game_exe_kind_names, {}, "normal",
                "how the plug-ins find the game's executable",
                [](Options& o, const Given& g) { o.gameExe = *parse_game_exe_kind(g.text); } },
            { "--help", {}, Value::none, {}, nullptr, {}, {}, "this text (also: -h)",
                [](Options& o, const Given&) { o.help = true; } },
        };

        const Option* find_option(std::string_view a_name)
        {
            // The short form borrows the long one's row, which keeps the table at one row per
            // option.
            if (a_name == "-h") {
                a_name = "--help";
            }
            for (const auto& option : kOptions) {
                if (option.name == a_name) {
                    // Points into the static table, so the caller may keep it; null means the name
                    // is unknown.
                    return &option;
                }
            }
            return nullptr;
        }

        // Puts commas between the words and marks the one equal to a_fallback: "steam" and
        // "msstore" with the fallback "steam" give "steam (default), msstore". With the empty
        // default no listed option word is marked.
        std::string join(const std::vector<std::string_view>& a_words, std::string_view a_fallback = {})
        {
            std::string text;
            for (const auto& word : a_words) {
                text += text.empty() ? "" : ", ";
                text += word;
                if (word == a_fallback) {
                    text += " (default)";
                }
            }
            return text;
        }

        // What the value may be, as the errors put it in brackets.
        std::string valid_values(const Option& a_option)
        {
            // A word list takes precedence over the range. Rows with neither, such as the folders
            // and files, give an empty text, and needs then leaves the brackets out.
            return a_option.words ? join(a_option.words()) : std::string(a_option.range);
        }

        // The common start of the value errors, to which callers add what went wrong: "--edition
        // needs an edition (steam, msstore)", or just "--plugins needs a folder".
        std::string needs(const Option& a_option)
        {
            auto text = std::string(a_option.name) + " needs " + std::string(a_option.what);
            if (const auto valid = valid_values(a_option); !valid.empty()) {
                text += " (" + valid + ")";
            }
            return text;
        }

        // Reads a_text as a_option's value into a_given; the error when it is none.
        std::optional<std::string> read_value(const Option& a_option, const std::wstring& a_text, Given& a_given)
        {
            a_given.text = to_utf8(a_text.c_str());
            // Captures by reference and builds the message only when called, so a_given.text has
            // to be set before that.
            const auto refused = [&] { return needs(a_option) + ", and \"" + a_given.text + "\" is not one"; };
            switch (a_option.value) {
            case Value::none:
                break;
            case Value::number: {
                const auto number = parse_decimal<std::uint32_t>(a_given.text);
                // With least 5, "--addresslib-entries 4" reads as a number and is still refused,
                // while 5 passes.
                if (!number || *number < a_option.least) {
                    return refused();
                }
                a_given.number = *number;
                break;
            }
            case Value::id_number: {
                // Splits at the first equals sign. Its absence must be tested before either half
                // is cut out: npos + 1 wraps to 0, so a bare "3" would otherwise read as ID 3 with
                // version 3.
                const auto eq = a_given.text.find('=');
                const auto id = eq == std::string::npos ? std::nullopt
                                                        : parse_decimal<std::uint32_t>(a_given.text.substr(0, eq));
                const auto n = eq == std::string::npos ? std::nullopt
                                                       : parse_decimal<std::uint32_t>(a_given.text.substr(eq + 1));
                if (!id || !n || *id < 1 || *id > 4) {
                    return refused();
                }
                a_given.number = *id;
                a_given.second = *n;
                break;
            }
            case Value::word: {
                const auto words = a_option.words();
                if (std::find(words.begin(), words.end(), a_given.text) == words.end()) {
                    return refused();
                }
                break;
            }
            case Value::folder:
            case Value::file:
                // Tests the wide text for anything besides blanks and tabs. The message differs
                // from refused() because quoting such a name would show nothing useful.
                if (a_text.find_first_not_of(L" \t") == std::wstring::npos) {
                    return needs(a_option) + ", and the name given is empty";
                }
                a_given.path = a_text;
                break;
            }
            return std::nullopt;
        }

        // a_text broken into lines of at most a_width characters at its blanks, every line after the first
        // behind a_indent blanks.
        std::string wrap(std::string_view a_text, std::size_t a_first, std::size_t a_indent, std::size_t a_width)
        {
            // The caller has already written a_first characters on the first line, so counting
            // starts there, and column equal to a_first means no word has been added to it yet. A
            // word longer than the width is not split.
            std::string text;
            std::size_t column = a_first;
            while (!a_text.empty()) {
                const auto space = a_text.find(' ');
                const auto word = a_text.substr(0, space);
                a_text.remove_prefix(space == std::string_view::npos ? a_text.size() : space + 1);
                // The 1 is the blank before the word. At width 118 and column 110, a word of 7
                // ends at 118 and stays, while one of 8 would reach 119 and goes to the next line.
                if (column > a_first && column + 1 + word.size() > a_width) {
                    text += "\n" + std::string(a_indent, ' ');
                    column = a_indent;
                } else if (column > a_first) {
                    text += ' ';
                    ++column;
                }
                text += word;
                column += word.size();
            }
            return text;
        }

        // A relative path starts from a_base; one with a root folder but no drive ("\\dir", or "/dir" as a
        // Linux shell gives it) goes on a_base's drive.
        std::filesystem::path resolve(const std::filesystem::path& a_base, const std::filesystem::path& a_path)
        {
            // An empty path means the option was not given and must stay empty; joined to the base
            // it would turn into the base folder itself.
            if (a_path.empty() || a_path.is_absolute()) {
                return a_path;
            }
            // Joining keeps the base's drive when a_path starts at a root folder: from C:\work,
            // "\logs" becomes C:\logs and "..\logs" becomes C:\logs too, once the dots are folded
            // away. That folding works on the text alone, so the path need not exist.
            return (a_base / a_path).lexically_normal().make_preferred();
        }
    }

    std::string usage()
    {
        constexpr std::size_t kHelpColumn = 28;
        constexpr std::size_t kWidth = 118;
        std::string text = "usage: StarfieldSandbox.exe [options]\n"
                           "Loads every DLL in Data\\SFSE\\Plugins as the script extender would, then sends its "
                           "messages.\n";
        for (const auto& option : kOptions) {
            auto line = "  " + std::string(option.name);
            if (!option.shown.empty()) {
                line += " " + std::string(option.shown);
            }
            // Short options are padded to the help column: "  --plugins DIR" takes 15 characters
            // and gets 13 blanks. "  --addresslib-after-first KIND" takes 31, too many to leave
            // two blanks before column 28, so its help starts at column 33.
            line += line.size() + 2 <= kHelpColumn ? std::string(kHelpColumn - line.size(), ' ') : "  ";
            auto help = std::string(option.help);
            if (option.words) {
                help += "; " + std::string(option.shown) + " is one of " + join(option.words(), option.fallback);
            }
            text += line + wrap(help, line.size(), kHelpColumn, kWidth) + "\n";
        }
        return text;
    }

    // Expects the arguments without the program's name, since the first element is already looked
    // up as an option. Settings are written as they are read, so after an error a_options holds
    // those that came before it.
    std::optional<std::string> parse_options(const std::vector<std::wstring>& a_args, Options& a_options)
    {
        for (std::size_t i = 0; i < a_args.size(); ++i) {
            const auto arg = to_utf8(a_args[i].c_str());
            const auto* option = find_option(arg);
            if (!option) {
                return "unknown option " + arg;
            }
            Given given;
            if (option->value != Value::none) {
                if (i + 1 >= a_args.size()) {
                    return needs(*option) + ", and none was given";
                }
                // Stepping i here keeps the value from being looked up as an option in the next
                // round. The next argument is taken whatever it looks like: "--script --help"
                // names a file called "--help".
                if (auto error = read_value(*option, a_args[++i], given)) {
                    return error;
                }
            }
            // Runs once per occurrence, so a repeated option overwrites its earlier value, except
            // --send, which appends another message. Options without a value get an untouched
            // Given.
            option->apply(a_options, given);
        }

        std::error_code ec;
        // The error code overload returns an empty path on failure instead of throwing. Relative
        // paths then stay relative unless --relative-to gives an absolute folder.
        const auto workingFolder = std::filesystem::current_path(ec);
        // A relative --relative-to is itself taken from the working folder: started in C:\work,
        // "data" makes the base C:\work\data, and a script "a.txt" becomes C:\work\data\a.txt.
        const auto base = resolve(workingFolder, a_options.relativeTo.empty() ? workingFolder : a_options.relativeTo);
        // A new option that takes a path has to be added to this list, or its relative paths will
        // ignore --relative-to.
        for (auto* path :
            { &a_options.pluginFolder, &a_options.script, &a_options.documents.folder, &a_options.extraIDs }) {
            *path = resolve(base, *path);
        }
        return std::nullopt;
    }
}
