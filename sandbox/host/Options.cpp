#include "Options.h"

#include "Output.h"
#include "Parse.h"

namespace sandbox
{
    const char* const kUsage =
        "usage: StarfieldSandbox.exe [options]\n"
        "Loads every DLL in Data\\SFSE\\Plugins as the script extender would, then sends its messages.\n"
        "  --plugins DIR             load plug-ins from DIR instead\n"
        "  --send TYPE               send the extender message TYPE after loading (repeatable)\n"
        "  --no-messaging            offer no messaging interface\n"
        "  --no-trampoline           offer no trampoline interface\n"
        "  --no-menu / --no-task     offer no menu / task interface\n"
        "  --pool-null               the branch pool answers null\n"
        "  --refuse-listener         refuse every listener registration\n"
        "  --interface-version ID=N  report version N for interface ID (1 messaging, 2 trampoline, 3 menu, 4 task)\n"
        "  --null-interface          call SFSEPlugin_Load without a load interface\n"
        "  --real-box                show fatal boxes as real windows instead of printing them\n"
        "  --script FILE             run the console's commands from FILE (else from standard input)\n"
        "  --no-console              end after the messages instead of opening the console\n"
        "  --documents DIR           give the plug-ins DIR as their Documents folder (their log goes there)\n"
        "  --no-documents            the plug-ins' Documents folder lookup fails\n"
        "  --edition steam|msstore   the game's store edition (default steam: steam_api64.dll beside the sandbox\n"
        "                            is loaded)\n"
        "  --addresslib KIND         the address library the sandbox writes for itself before loading: valid\n"
        "                            (default), missing, bad-format, mismatch, truncated-header, truncated-entries,\n"
        "                            bad-type, lying-count, zero-pointer-size, long-name, descending,\n"
        "                            without-lookup-ids (no 198219, 86125), without-routine-id (no 109296)\n"
        "  --extra-ids FILE          for each \"id,size\" line of FILE, a block of stand-in code of that size (a\n"
        "                            routine that returns 0, padded) listed under that ID in the address library\n"
        "  --addresslib-after-first KIND  rewrite it as KIND once the first plug-in has loaded\n"
        "  --relative-to DIR         take relative paths in the other options from DIR (default: the working\n"
        "                            folder; scripts/run-sandbox.sh gives the folder it was started from)\n"
        "  --addresslib-entries N    the address library lists N entries (default 505): the game's routines among\n"
        "                            filler entries\n"
        "  --game-exe KIND           how the plug-ins find the game's executable: normal (default), no-path,\n"
        "                            not-loaded, no-version, no-product-version, bad-product-version\n"
        "  --help                    this text\n";

    namespace
    {
        // DIR or FILE of an option that takes a path: a text that names nothing is refused here, before any
        // file system call sees it.
        std::optional<std::string> take_path(const std::vector<std::wstring>& a_args, std::size_t& a_at,
            const std::string& a_option, const char* a_what, std::filesystem::path& a_path)
        {
            if (a_at + 1 >= a_args.size()) {
                return a_option + " needs " + a_what + ", and none was given";
            }
            const auto& text = a_args[++a_at];
            if (text.find_first_not_of(L" \t") == std::wstring::npos) {
                return a_option + " needs " + a_what + ", and the name given is empty";
            }
            a_path = text;
            return std::nullopt;
        }

        // A relative path starts from a_base; one with a root folder but no drive ("\\dir", or "/dir" as a
        // Linux shell gives it) goes on a_base's drive.
        std::filesystem::path resolve(const std::filesystem::path& a_base, const std::filesystem::path& a_path)
        {
            if (a_path.empty() || a_path.is_absolute()) {
                return a_path;
            }
            return (a_base / a_path).lexically_normal().make_preferred();
        }
    }

    std::optional<std::string> parse_options(const std::vector<std::wstring>& a_args, Options& a_options)
    {
        std::filesystem::path relativeTo;
        for (std::size_t i = 0; i < a_args.size(); ++i) {
            const auto arg = to_utf8(a_args[i].c_str());
            auto value = [&]() -> std::optional<std::string> {
                if (i + 1 >= a_args.size()) {
                    return std::nullopt;
                }
                return to_utf8(a_args[++i].c_str());
            };

            if (arg == "--help" || arg == "-h") {
                a_options.help = true;
            } else if (arg == "--plugins") {
                if (auto error = take_path(a_args, i, arg, "a folder", a_options.pluginFolder)) {
                    return error;
                }
            } else if (arg == "--send") {
                const auto text = value();
                const auto type = text ? parse_decimal<std::uint32_t>(*text) : std::nullopt;
                if (!type) {
                    return "--send needs a message type (a number)";
                }
                a_options.messages.push_back(*type);
            } else if (arg == "--no-messaging") {
                a_options.extender.offerMessaging = false;
            } else if (arg == "--no-trampoline") {
                a_options.extender.offerTrampoline = false;
            } else if (arg == "--no-menu") {
                a_options.extender.offerMenu = false;
            } else if (arg == "--no-task") {
                a_options.extender.offerTask = false;
            } else if (arg == "--pool-null") {
                a_options.extender.poolReturnsNull = true;
            } else if (arg == "--refuse-listener") {
                a_options.extender.refuseListener = true;
            } else if (arg == "--interface-version") {
                const auto text = value().value_or("");
                const auto eq = text.find('=');
                const auto id = eq == std::string::npos ? std::nullopt
                                                        : parse_decimal<std::uint32_t>(text.substr(0, eq));
                const auto version = eq == std::string::npos ? std::nullopt
                                                             : parse_decimal<std::uint32_t>(text.substr(eq + 1));
                if (!id || !version || *id < 1 || *id > 4) {
                    return "--interface-version needs ID=N with ID 1 to 4";
                }
                auto& e = a_options.extender;
                std::uint32_t* slots[] = { &e.messagingVersion, &e.trampolineVersion, &e.menuVersion, &e.taskVersion };
                *slots[*id - 1] = *version;
            } else if (arg == "--edition") {
                const auto text = value().value_or("");
                if (text != "steam" && text != "msstore") {
                    return "--edition needs steam or msstore";
                }
                a_options.library.msstore = text == "msstore";
            } else if (arg == "--addresslib" || arg == "--addresslib-after-first") {
                const auto kind = parse_library_kind(value().value_or(""));
                if (!kind) {
                    return arg + " needs one of the kinds in the usage";
                }
                if (arg == "--addresslib") {
                    a_options.library.kind = *kind;
                } else {
                    a_options.library.afterFirst = kind;
                }
            } else if (arg == "--addresslib-entries") {
                const auto text = value();
                const auto entries = text ? parse_decimal<std::uint32_t>(*text) : std::nullopt;
                if (!entries || *entries < 5) {
                    return "--addresslib-entries needs a number of entries, at least the game's 5 routines";
                }
                a_options.library.entries = *entries;
            } else if (arg == "--game-exe") {
                const auto kind = parse_game_exe_kind(value().value_or(""));
                if (!kind) {
                    return "--game-exe needs one of the kinds in the usage";
                }
                a_options.gameExe = *kind;
            } else if (arg == "--null-interface") {
                a_options.loader.nullInterface = true;
            } else if (arg == "--real-box") {
                a_options.loader.captureBoxes = false;
            } else if (arg == "--extra-ids") {
                if (auto error = take_path(a_args, i, arg, "a file", a_options.extraIDs)) {
                    return error;
                }
            } else if (arg == "--script") {
                if (auto error = take_path(a_args, i, arg, "a file", a_options.script)) {
                    return error;
                }
            } else if (arg == "--no-console") {
                a_options.console = false;
            } else if (arg == "--documents") {
                if (auto error = take_path(a_args, i, arg, "a folder", a_options.documents.folder)) {
                    return error;
                }
            } else if (arg == "--relative-to") {
                if (auto error = take_path(a_args, i, arg, "a folder", relativeTo)) {
                    return error;
                }
            } else if (arg == "--no-documents") {
                a_options.documents.missing = true;
            } else {
                return "unknown option " + arg;
            }
        }

        std::error_code ec;
        const auto workingFolder = std::filesystem::current_path(ec);
        const auto base = resolve(workingFolder, relativeTo.empty() ? workingFolder : relativeTo);
        for (auto* path :
            { &a_options.pluginFolder, &a_options.script, &a_options.documents.folder, &a_options.extraIDs }) {
            *path = resolve(base, *path);
        }
        return std::nullopt;
    }
}
