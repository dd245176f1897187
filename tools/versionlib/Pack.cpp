#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>

#include "Commands.h"
#include "Csv.h"
#include "Numbers.h"
#include "addresslib/Writer.h"

namespace versionlib
{
    namespace
    {
        std::optional<std::string> read_text(const std::string& a_path)
        {
            const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(a_path.c_str(), "rb"), &std::fclose);
            if (!file) {
                return std::nullopt;
            }
            std::string text;
            char buffer[64 * 1024];
            std::size_t got = 0;
            while ((got = std::fread(buffer, 1, sizeof(buffer), file.get())) > 0) {
                text.append(buffer, got);
            }
            if (std::ferror(file.get())) {
                return std::nullopt;
            }
            return text;
        }
    }

    int run_pack(const Arguments& a_args, Console& a_console)
    {
        const auto& in_path = a_args.positional[0];
        const auto& out_path = a_args.positional[1];

        const auto version_option = a_args.options.find("--version");
        if (version_option == a_args.options.end()) {
            print(a_console.err, "versionlib pack: --version is required (the game build, e.g. 1.14.70.0)\n");
            return exit_trouble;
        }
        const auto version = parse_version(version_option->second);
        if (!version) {
            print(a_console.err, "versionlib pack: \"{}\" is not a version of four parts (e.g. 1.14.70.0)\n",
                version_option->second);
            return exit_trouble;
        }
        std::uint64_t pointer_size = 8;
        if (const auto option = a_args.options.find("--pointer-size"); option != a_args.options.end()) {
            const auto value = parse_number(option->second);
            if (!value || *value > std::numeric_limits<std::uint32_t>::max()) {
                print(a_console.err, "versionlib pack: \"{}\" is not a pointer size (0 to 4294967295)\n",
                    option->second);
                return exit_trouble;
            }
            pointer_size = *value;
        }

        const auto text = read_text(in_path);
        if (!text) {
            print(a_console.err, "versionlib pack: cannot read {}\n", in_path);
            return exit_trouble;
        }
        auto table = parse_csv(*text);
        if (!table.error.empty()) {
            print(a_console.err, "versionlib pack: {}:{}\n", in_path, table.error);
            return exit_trouble;
        }
        if (table.entries.size() > std::numeric_limits<std::uint32_t>::max()) {
            print(a_console.err, "versionlib pack: {} entries do not fit a file's 32-bit count\n",
                table.entries.size());
            return exit_trouble;
        }

        // The plug-in sorts what it reads, so the order of the lines carries no meaning; ascending IDs give the
        // shortest codes and let the plug-in skip its sort.
        std::stable_sort(table.entries.begin(), table.entries.end(),
            [](const id_offset& a_lhs, const id_offset& a_rhs) { return a_lhs.id < a_rhs.id; });

        addresslib::FileSpec spec;
        spec.version = *version;
        spec.pointer_size = static_cast<std::uint32_t>(pointer_size);
        const auto bytes = addresslib::make_file(spec, table.entries);
        if (!addresslib::write_file(out_path, bytes)) {
            print(a_console.err, "versionlib pack: cannot write {}\n", out_path);
            return exit_trouble;
        }

        print(a_console.out, "{}: {} entries, {} bytes, game {}, pointer size {}\n", out_path, table.entries.size(),
            bytes.size(), spec.version, spec.pointer_size);
        const auto name = parse_file_name(out_path);
        if (!name || name->version != spec.version) {
            print(a_console.out, "note: the plug-in looks for this build's file as {} or {}\n",
                addresslib::file_name(spec.version, false), addresslib::file_name(spec.version, true));
        }
        return exit_yes;
    }
}
