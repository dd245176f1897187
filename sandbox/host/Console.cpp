/*
 * Runs the console's command loop and prints the answers. Each line from the reader is checked for
 * length, NUL bytes and valid UTF-8 before execute splits off its first word and picks a command.
 * A lone word, ref, prid and player.moveto all end in lookup, which asks the game what the text
 * names; the remaining commands print the state of the hook, the log or the extender. The console
 * keeps references to the extender and the plug-in list, so both must outlive it.
 */
#include "Console.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "Documents.h"
#include "ExtraBlocks.h"
#include "GameView.h"
#include "Output.h"
#include "Parse.h"
#include "PatchView.h"

namespace sandbox
{
    namespace
    {
        void say(std::string_view a_line)
        {
            std::string text(a_line);
            text += '\n';
            write_out(text);
        }

        // A call without further arguments takes the plain overload above, since a non-template
        // wins the tie, and braces in its text are then printed as they stand.
        template <class... Args>
        void say(fmt::format_string<Args...> a_fmt, Args&&... a_args)
        {
            // The finished text goes on as a plain view, so braces that came in through an
            // argument are not read as format fields.
            say(std::string_view(fmt::format(a_fmt, std::forward<Args>(a_args)...)));
        }

        // The length of the UTF-8 sequence at a_text[a_at], or 0 when none starts there. Overlong forms,
        // surrogates and values beyond U+10FFFF are not UTF-8.
        std::size_t utf8_sequence(std::string_view a_text, std::size_t a_at)
        {
            const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(a_text[i]); };
            const auto lead = byte(a_at);
            if (lead < 0x80) {
                return 1;
            }
            std::size_t length = 0;
            std::uint32_t value = 0;
            // C0 and C1 could only begin overlong forms, and F5 and above only values beyond
            // U+10FFFF, so the ranges leave them out. The bytes 80 to BF are continuation bytes
            // and cannot lead. Each mask keeps the value bits of its lead byte.
            if (lead >= 0xC2 && lead <= 0xDF) {
                length = 2, value = lead & 0x1Fu;
            } else if (lead >= 0xE0 && lead <= 0xEF) {
                length = 3, value = lead & 0x0Fu;
            } else if (lead >= 0xF0 && lead <= 0xF4) {
                length = 4, value = lead & 0x07u;
            } else {
                return 0;
            }
            // Must come before the loop, which reads the continuation bytes without checking the
            // end of the text.
            if (a_at + length > a_text.size()) {
                return 0;
            }
            for (std::size_t i = 1; i < length; ++i) {
                if ((byte(a_at + i) & 0xC0) != 0x80) {
                    return 0;
                }
                // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 +
                // 0x29 = 0xE9.
                value = (value << 6) | (byte(a_at + i) & 0x3Fu);
            }
            constexpr std::uint32_t smallest[] = { 0, 0, 0x80, 0x800, 0x1'0000 };
            // The table is indexed by length and holds the smallest value that needs that many
            // bytes. E0 80 80 decodes to 0, below 0x800, and is refused as overlong; ED A0 80
            // decodes to 0xD800 and is refused as a surrogate.
            if (value < smallest[length] || value > 0x10'FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
                return 0;
            }
            return length;
        }

        // The line as it may be printed: control characters and bytes that are not UTF-8 as \xNN.
        std::string make_printable(std::string_view a_text)
        {
            std::string text;
            for (std::size_t i = 0; i < a_text.size();) {
                const auto c = static_cast<unsigned char>(a_text[i]);
                const auto length = utf8_sequence(a_text, i);
                if (length == 0 || c < 0x20 || c == 0x7F) {
                    // Only one byte is consumed, so decoding resumes at the very next one and a
                    // broken sequence costs no valid text after it. A tab comes out as \x09, a
                    // stray FF as \xFF.
                    text += fmt::format("\\x{:02X}", c);
                    ++i;
                } else {
                    text.append(a_text.substr(i, length));
                    i += length;
                }
            }
            return text;
        }

        // Changes ASCII letters only and ignores the locale, so the bytes of longer UTF-8
        // sequences pass through untouched.
        std::string lower(std::string_view a_text)
        {
            std::string text(a_text);
            std::transform(text.begin(), text.end(), text.begin(),
                [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
            return text;
        }

        std::string describe_name(const FormInfo& a_form)
        {
            return fmt::format("0x{:08X} {}", a_form.formID,
                a_form.editorID.empty() ? "<no editor ID>" : a_form.editorID);
        }

        std::string describe(const FormInfo& a_form)
        {
            return fmt::format("{} (kind {})", describe_name(a_form), a_form.kind);
        }

        // What the console makes of each kind of the stand-in game's forms.
        std::string_view kind_in_words(unsigned a_kind)
        {
            switch (a_kind) {
            case 1:
                return "an ordinary form, found by editor ID and by form ID";
            case 2:
                return "another ordinary kind, found by editor ID and by form ID";
            case 3:
                return "a form the game never finds by editor ID, only by form ID";
            default:
                return "a kind the stand-in game does not use";
            }
        }

        struct HelpRow
        {
            std::string_view command;  // with its argument
            std::string_view text;
        };

        // Feeds show_help alone, in this order. The commands themselves are matched in execute, so
        // a new one has to be added in both places.
        constexpr HelpRow kHelp[] = {
            { "ref TEXT", "look up TEXT exactly as typed, blanks included (also: prid TEXT)" },
            { "player.moveto REF", "move the player to the reference REF, as the game's command does" },
            { "send TYPE", "send the extender's message TYPE to the plug-ins (type 0 installs Quillfern's hook)" },
            { "forms", "list the game's forms" },
            { "log", "show the plug-in's log file" },
            { "patch", "show the bytes of GetReferencedObject the hook replaces, and of each --extra-ids block" },
            { "trampoline", "show where the hook's jump leads and whose memory holds it" },
            { "counters", "show how often the game's routines have been called" },
            { "help", "this text" },
            { "quit", "leave (also: exit, Ctrl+D or the end of the input)" },
        };
    }

    // Columns count bytes from 1, not characters: a NUL after a single two-byte letter is reported
    // at column 3. NUL has its own test ahead of the decoder, which would accept it as a one-byte
    // sequence.
    std::string find_input_fault(std::string_view a_line)
    {
        for (std::size_t i = 0; i < a_line.size();) {
            if (a_line[i] == '\0') {
                return fmt::format("line holds a NUL byte at column {}", i + 1);
            }
            const auto length = utf8_sequence(a_line, i);
            if (length == 0) {
                return fmt::format("line is not UTF-8 (byte 0x{:02X} at column {})",
                    static_cast<unsigned char>(a_line[i]), i + 1);
            }
            i += length;
        }
        return {};
    }

    Console::Console(Extender& a_extender, const std::vector<LoadedPlugin>& a_plugins) :
        extender_(a_extender), plugins_(a_plugins)
    {}

    Console::Ending Console::run(LineReader& a_input)
    {
        const bool interactive = a_input.terminal();
        if (interactive) {
            say("Starfield sandbox console. Type a reference (editor ID or hexadecimal form ID), or help.");
            say("Editor IDs work once the plug-in has installed its hook: type send 0 to send the extender's message "
                "0.");
        }
        for (;;) {
            // On a terminal the prompt and the typed text are already on the screen. Other input
            // gets no prompt, and its lines are echoed after "> " further down, so a script's
            // output reads like a session.
            const auto line = a_input.next(interactive ? "> " : "");
            if (line.status == LineReader::Status::kEnd || line.status == LineReader::Status::kInterrupted) {
                // The cursor still stands on the prompt's line, or after the terminal's ^C.
                const bool interrupted = line.status == LineReader::Status::kInterrupted;
                // Piped input leaves no prompt to finish, so a plain end of input adds no blank
                // line there; an interrupt still does when the output is a console.
                if (interactive || (interrupted && output_is_console())) {
                    say("");
                }
                if (interrupted) {
                    say("console: interrupted");
                    return Ending::kInterrupted;
                }
                say("console: end of input");
                return Ending::kEndOfInput;
            }
            if (line.status == LineReader::Status::kTooLong) {
                // The echo gives the length in place of the text. An overlong line is dropped as a
                // whole, and the loop goes on with the next.
                if (!interactive) {
                    say("> ({} bytes)", line.length);
                }
                say("console: line of {} bytes is too long (at most {}); ignored", line.length, LineReader::kMaxLine);
                continue;
            }
            if (!interactive) {
                // The echo comes before the fault check, so a refused line still shows up in the
                // output. That is why it must pass through make_printable: it may hold control
                // characters or broken UTF-8.
                say("> {}", make_printable(line.text));
            }
            if (const auto fault = find_input_fault(line.text); !fault.empty()) {
                say("console: {}; ignored", fault);
                continue;
            }
            if (!execute(line.text)) {
                say("console: bye");
                return Ending::kQuit;
            }
        }
    }

    bool Console::execute(std::string_view a_line)
    {
        // The trimmed text has to remain a view into a_line, because the ref branch subtracts the
        // two data pointers to find its place in the full line.
        const auto text = trim(a_line);
        if (text.empty()) {
            return true;
        }
        const auto space = text.find_first_of(" \t");
        // Without a blank, space is npos and substr returns the whole text, so a lone word is its
        // own command. Only the command is lowered; the argument keeps its case.
        const auto command = lower(text.substr(0, space));
        const auto rest = space == std::string_view::npos ? std::string_view{} : text.substr(space + 1);
        const auto argument = trim(rest);

        // Commands are matched before references, so a form whose editor ID equals a command, say
        // log, can only be reached as "ref log".
        if (command == "quit" || command == "exit") {
            return false;
        } else if (command == "help" || command == "?") {
            show_help();
        } else if (command == "prid" && argument.empty()) {
            // Stands ahead of the branch shared with ref, so that a bare prid is refused while a
            // bare ref goes on to look up the empty string.
            say("console: prid needs a reference (an editor ID or a hexadecimal form ID)");
        } else if (command == "ref" || command == "prid") {
            // Everything after the one blank that ends the command, so leading blanks reach the game too.
            const auto start = static_cast<std::size_t>(text.data() - a_line.data()) + command.size() + 1;
            // For "  ref  Foo " the command starts at 2, so start is 2 + 3 + 1 = 6 and " Foo " is
            // looked up with its blanks. For a bare "ref" start is 4, past the end, and the check
            // avoids the exception substr would throw.
            lookup(std::string(start < a_line.size() ? a_line.substr(start) : std::string_view{}));
        } else if (command == "player.moveto") {
            // Takes the trimmed argument, unlike ref, so blanks around the reference do not reach
            // the game.
            move_player(argument);
        } else if (command == "send") {
            send(argument);
        } else if (command == "forms") {
            show_forms();
        } else if (command == "log") {
            show_log();
        } else if (command == "patch") {
            for (const auto& line : describe_patch(find_get_referenced_object())) {
                say(line);
            }
            for (const auto& line : describe_extra_blocks()) {
                say(line);
            }
        } else if (command == "trampoline") {
            for (const auto& line : describe_trampoline(find_get_referenced_object(), extender_)) {
                say(line);
            }
        } else if (command == "counters") {
            for (const auto& line : describe_game_counters()) {
                say("counters: {}", line);
            }
        } else if (space == std::string_view::npos) {
            // A single word is a reference, as the game's console takes it.
            lookup(std::string(text));
        } else {
            // Only text with a blank in it gets here. A mistyped "hepl" is looked up as a
            // reference, while "hepl me" is reported as unknown.
            say("console: unknown command \"{}\" (type help for the commands)", make_printable(text.substr(0, space)));
        }
        return true;
    }

    std::optional<FormInfo> Console::lookup(const std::string& a_text)
    {
        const auto result = resolve_in_game(a_text);
        const auto shown = make_printable(a_text);
        // The error case is tested first, so that a lookup the game broke off is not reported as a
        // name that merely matches nothing.
        if (result.caught) {
            say("\"{}\": the console caught the game's own error from below GetReferencedObject", shown);
        } else if (!result.found) {
            say("\"{}\" names nothing", shown);
        } else if (result.form) {
            say("\"{}\" names {}", shown, describe(*result.form));
        } else {
            // The game returned an object, but no form goes with it. The caller therefore gets an
            // empty optional, and player.moveto treats this like a failed lookup.
            say("\"{}\" names an object at 0x{:X} that is none of the game's forms", shown, result.address);
        }
        return result.form;
    }

    void Console::move_player(std::string_view a_reference)
    {
        if (a_reference.empty()) {
            say("console: player.moveto needs a reference (an editor ID or a hexadecimal form ID)");
            return;
        }
        // lookup prints its own line first, so the command answers with two lines: what the
        // reference names, then what became of the player.
        if (const auto form = lookup(std::string(a_reference))) {
            say("player.moveto: the player is now at {}", describe_name(*form));
        } else {
            say("player.moveto: the player stays where they are");
        }
    }

    void Console::send(std::string_view a_argument)
    {
        // The type parameter sets the range the message quotes: 4294967295 is the largest 32-bit
        // value.
        const auto type = parse_decimal<std::uint32_t>(a_argument);
        if (!type) {
            say("console: send needs a message type, a number from 0 to 4294967295");
            return;
        }
        const auto delivered = extender_.dispatch(*type);
        say("message {} delivered to {} listener(s)", *type, delivered);
    }

    void Console::show_forms()
    {
        const auto forms = list_game_forms();
        say("forms: {} in the game; editor IDs name them only once the plug-in's hook is in (send 0)", forms.size());
        for (const auto& form : forms) {
            say("  {} (kind {}: {})", describe_name(form), form.kind, kind_in_words(form.kind));
        }
    }

    void Console::show_log()
    {
        // Used when no plug-in is loaded or the first one has no record. Otherwise the log shown
        // is that of the first plug-in in the list; later ones are not considered.
        std::string name = "Quillfern";
        if (!plugins_.empty() && plugins_.front().record) {
            const auto& field = plugins_.front().record->pluginName;
            // The name sits in a fixed-size array. Bounding the length by the array's size keeps
            // the read inside it even if no terminator is present.
            name.assign(field, ::strnlen(field, sizeof(field)));
        }
        const auto path = find_log_path(name);
        if (!path) {
            say("log: the Documents folder cannot be found, so there is no log");
            return;
        }
        // Opened afresh for each command, so the output shows what the file holds now. Binary mode
        // keeps a Ctrl+Z byte from ending the read early, but it also leaves the carriage returns
        // in, which are removed below.
        std::ifstream file(*path, std::ios::binary);
        if (!file) {
            say("log: no file at {}", to_utf8(path->c_str()));
            return;
        }
        say("log: {}", to_utf8(path->c_str()));
        std::string line;
        while (std::getline(file, line)) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            say("  {}", line);
        }
    }

    void Console::show_help()
    {
        say("Type a reference (an editor ID or a hexadecimal form ID) to see which form it names.");
        say("Commands:");
        // The first pass finds the longest command, 17 characters for "player.moveto REF". The
        // second passes that width to the nested field, so the descriptions line up in one column.
        std::size_t width = 0;
        for (const auto& row : kHelp) {
            width = std::max(width, row.command.size());
        }
        for (const auto& row : kHelp) {
            say("  {:<{}}  {}", row.command, width, row.text);
        }
    }
}
