/*
 * Turns a command line into a call of one handler and an exit status. run passes the arguments to
 * run_command, which answers requests for help itself, looks the command up in a fixed table, has
 * parse_arguments sort the rest by that command's row, and calls the handler with the result.
 * Usage errors go to err together with the help text, while help that was asked for goes to out.
 * When the handler is back, run hands over the output still held in the console, and a write
 * failure overrides the handler's status.
 */
#include "Cli.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "Commands.h"
#include "RequiredIds.h"
#include "Text.h"

namespace versionlib
{
    namespace
    {
        // The table below fills these fields by position, so adding or moving one means changing
        // the rows as well.
        struct Command
        {
            std::string_view name;
            // Inclusive bounds on the number of positional arguments. Handlers rely on the lower
            // one: run_diff reads positional[0] and positional[1] without looking at the size.
            std::size_t min_positional;
            std::size_t max_positional;
            // Names include their leading dashes. A slot that a command does not use stays an
            // empty view and matches nothing, because parse_arguments looks up only names that
            // begin with "--".
            std::array<std::string_view, 2> value_options;  // options that take a value
            std::array<std::string_view, 1> flag_options;
            int (*handler)(const Arguments&, Console&);
            // May hold "{required ids}", which expand_help replaces. It is printed as an argument
            // and not as a format string, so its braces need no doubling.
            std::string_view help;
        };

        // The largest std::size_t, so no count can exceed it and the upper bound never applies.
        constexpr std::size_t unlimited = static_cast<std::size_t>(-1);

        // An option has to be listed in its command's row to reach the handler; parse_arguments
        // refuses any other name before the handler runs.
        constexpr std::array<Command, 6> commands{ {
            { "info", 1, 1, {}, {}, &run_info,
                "usage: versionlib info FILE\n"
                "\n"
                "Shows the file's format, game version, store edition (from the file name: versionlib-1-14-70-0.bin\n"
                "is Steam, versionlib-1-14-70-0-1.bin the Microsoft Store), header name, pointer size, entry count,\n"
                "whether the IDs ascend in file order, duplicate IDs, the file's size and where the entries end.\n"
                "\n"
                "Exit status: 0; 2 when the file is missing or damaged.\n" },
            { "dump", 1, 1, {}, { "--csv" }, &run_dump,
                "usage: versionlib dump FILE [--csv]\n"
                "\n"
                "Prints every (id, offset) pair, sorted by ID. With --csv the lines are \"id,offset\" under a\n"
                "header line, which versionlib pack reads back.\n"
                "\n"
                "Exit status: 0; 2 when the file is missing or damaged.\n" },
            { "find", 2, unlimited, {}, {}, &run_find,
                "usage: versionlib find FILE ID...\n"
                "\n"
                "Prints the offset of each ID (decimal or 0x-hex), or \"not found\".\n"
                "\n"
                "Exit status: 0 when every ID is there; 1 when any is missing; 2 for a bad ID or a missing or\n"
                "damaged file.\n" },
            { "check", 1, 1, {}, {}, &run_check,
                "usage: versionlib check FILE\n"
                "\n"
                "Tells whether Quillfern can use this file: whether it holds every ID the plug-in needs\n"
                "({required ids}), and whether the build in the file name matches the file's header.\n"
                "\n"
                "Exit status: 0 when all IDs are there; 1 when any is missing; 2 when the file is missing or\n"
                "damaged, or the plug-in would stop on it.\n" },
            { "pack", 2, 2, { "--version", "--pointer-size" }, {}, &run_pack,
                "usage: versionlib pack IN.csv OUT.bin --version 1.14.70.0 [--pointer-size 8]\n"
                "\n"
                "Writes an address library file (format 2) from \"id,offset\" lines (decimal or 0x-hex numbers;\n"
                "blank lines, '#' comments and an \"id,offset\" header line are skipped). Entries are written in\n"
                "ascending ID order, each in its shortest code; offsets that are a multiple of the pointer size\n"
                "(default 8; 0 turns scaling off) may be stored in pointer units. The same ID twice is an error.\n"
                "A UTF-8 byte-order mark is fine. OUT.bin may not be IN.csv. A missing folder of OUT.bin is made,\n"
                "and named; a folder missing above it is refused. A link is written through, a pipe or a device\n"
                "where it is.\n"
                "\n"
                "Exit status: 0; 2 for bad input or a file that cannot be written.\n" },
            { "diff", 2, 2, {}, {}, &run_diff,
                "usage: versionlib diff A B\n"
                "\n"
                "Lists the IDs added in B, removed from A and moved (another offset), in ID order, then a count.\n"
                "\n"
                "Exit status: 0 when the tables are the same; 1 when they differ; 2 when a file is missing or\n"
                "damaged.\n" },
        } };

        // Shown for a call without arguments, for general help and after an unknown command. It is
        // not built from the table, so a new command needs a line here too.
        constexpr std::string_view overview =
            "usage: versionlib COMMAND [ARGUMENTS]\n"
            "\n"
            "Inspects and writes address library files (format 2) for Quillfern and its plug-in authors.\n"
            "\n"
            "  info FILE                  what the file holds: build, edition, entries, layout\n"
            "  dump FILE [--csv]          every (id, offset) pair, sorted by ID\n"
            "  find FILE ID...            the offset of each ID\n"
            "  check FILE                 whether Quillfern can use this file\n"
            "  pack IN.csv OUT.bin --version 1.14.70.0 [--pointer-size 8]\n"
            "                             write a file from id,offset lines\n"
            "  diff A B                   IDs added, removed and moved between two builds\n"
            "\n"
            "versionlib COMMAND --help describes a command. A damaged file is reported in one line with the\n"
            "diagnosis the plug-in would give, and exit status 2; so is output that cannot be written.\n";

        // a_help with "{required ids}" spelled out from the plug-in's own list, wrapped as the rest of the help is.
        std::string expand_help(std::string_view a_help)
        {
            constexpr std::string_view placeholder = "{required ids}";
            const auto at = a_help.find(placeholder);
            if (at == std::string_view::npos) {
                return std::string(a_help);
            }
            constexpr std::size_t width = 100;
            std::string text(a_help.substr(0, at));
            // Characters already on the current line. Without a newline rfind gives npos, and npos
            // + 1 wraps to 0, so the whole text counts. In the help of check the placeholder
            // follows a "(" that starts its line, so column begins at 1.
            auto column = text.size() - (text.rfind('\n') + 1);
            for (std::size_t i = 0; i < required_ids.size(); ++i) {
                auto item = fmt::format("{} {}", required_ids[i].id, required_ids[i].name);
                const bool last = i + 1 == required_ids.size();
                // The comma joins the item before the width is tested, so a line break cannot come
                // between them.
                if (!last) {
                    item += ',';
                }
                if (i != 0) {
                    // The 1 is the space in front of the item; the 2 leaves room for the ")," that
                    // follows the placeholder in the help of check. From column 80, an item of 17
                    // characters reaches 98 and stays, while one of 18 would reach 99 and starts a
                    // new line.
                    if (column + 1 + item.size() > width - 2) {
                        text += '\n';
                        column = 0;
                    } else {
                        text += ' ';
                        ++column;
                    }
                }
                text += item;
                column += item.size();
            }
            text.append(a_help.substr(at + placeholder.size()));
            return text;
        }

        // Has to be asked before parse_arguments runs, which would take "-h" for a positional
        // argument because of its single dash.
        bool is_help(std::string_view a_arg) noexcept { return a_arg == "--help" || a_arg == "-h"; }

        // Splits a_args into positional arguments, "--name value" / "--name=value" options and flags.
        // Returns an error text, or empty.
        std::string parse_arguments(const Command& a_command, std::span<const std::string> a_args, Arguments& a_out)
        {
            for (std::size_t i = 0; i < a_args.size(); ++i) {
                const std::string_view arg = a_args[i];
                // A single dash does not make an option, so "-5" is positional. A bare "--" does
                // not end the options either; it is reported as an unknown one.
                if (!arg.starts_with("--")) {
                    a_out.positional.emplace_back(arg);
                    continue;
                }
                // Only the first '=' splits, so a value may contain more of them. Without one,
                // equals is npos and name is the whole argument. "--pointer-size=8" gives the name
                // "--pointer-size" and the value "8".
                const auto equals = arg.find('=');
                const auto name = arg.substr(0, equals);
                const auto& values = a_command.value_options;
                const auto& flags = a_command.flag_options;
                if (std::find(values.begin(), values.end(), name) != values.end() && !name.empty()) {
                    if (equals != std::string_view::npos) {
                        // Nothing after the '=' is stored as an empty value. An option given twice
                        // keeps the later value, in this form and in the next.
                        a_out.options[std::string(name)] = std::string(arg.substr(equals + 1));
                    } else if (i + 1 < a_args.size()) {
                        // The next argument is taken as the value even if it starts with dashes,
                        // and ++i keeps the loop from reading it a second time.
                        a_out.options[std::string(name)] = a_args[++i];
                    } else {
                        return fmt::format("{} needs a value", printable(name));
                    }
                } else if (equals == std::string_view::npos && !name.empty() &&
                           std::find(flags.begin(), flags.end(), name) != flags.end()) {
                    // Flags match only without '=', so "--csv=1" ends up as an unknown option.
                    a_out.flags.emplace(name);
                } else {
                    return fmt::format("unknown option {}", printable(arg));
                }
            }
            const auto count = a_out.positional.size();
            if (count < a_command.min_positional) {
                return "missing arguments";
            }
            // max_positional is also the index of the first argument too many: "info a.bin b.bin"
            // has a count of 2 against a maximum of 1, and the message names positional[1], b.bin.
            if (count > a_command.max_positional) {
                return fmt::format("unexpected argument \"{}\"", printable(a_out.positional[a_command.max_positional]));
            }
            return {};
        }

        int run_command(std::span<const std::string> a_args, Console& a_console)
        {
            if (a_args.empty()) {
                a_console.err += overview;
                return exit_trouble;
            }
            const std::string_view name = a_args[0];
            // The bare word "help" counts only in first place, and whatever follows it is ignored.
            if (is_help(name) || name == "help") {
                a_console.out += overview;
                return exit_yes;
            }

            const auto command = std::find_if(commands.begin(), commands.end(),
                [&](const Command& a_command) { return a_command.name == name; });
            if (command == commands.end()) {
                print(a_console.err, "versionlib: unknown command \"{}\"\n\n{}", printable(name), overview);
                return exit_trouble;
            }

            const auto rest = a_args.subspan(1);
            // Looked for before parsing, so "pack --help" works without its files and options. It
            // wins anywhere after the command, even where an option's value would stand.
            if (std::any_of(rest.begin(), rest.end(), [](const std::string& a_arg) { return is_help(a_arg); })) {
                a_console.out += expand_help(command->help);
                return exit_yes;
            }
            Arguments arguments;
            if (const auto error = parse_arguments(*command, rest, arguments); !error.empty()) {
                print(a_console.err, "versionlib {}: {}\n\n{}", command->name, error, expand_help(command->help));
                return exit_trouble;
            }
            return command->handler(arguments, a_console);
        }
    }

    int run(std::span<const std::string> a_args, Console& a_console)
    {
        const int status = run_command(a_args, a_console);
        // A threshold of 1 hands over any remainder, however far below flush_size. flush also
        // gives false when a write failed earlier, so a handler can simply stop with exit_trouble
        // and leave the message to this place. write_failure is set whenever flush gives false, so
        // it can be dereferenced.
        if (!a_console.flush(1)) {
            print(a_console.err, "versionlib: cannot write the output ({})\n", *a_console.write_failure);
            // Replaces even exit_yes and exit_no, since the answer did not reach the reader whole.
            return exit_trouble;
        }
        return status;
    }
}
