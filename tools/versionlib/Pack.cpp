#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "Commands.h"
#include "Csv.h"
#include "Numbers.h"
#include "System.h"
#include "Text.h"
#include "addresslib/Writer.h"

namespace versionlib
{
    namespace
    {
        namespace fs = std::filesystem;

        // The whole file, or the reason it cannot be read.
        std::optional<std::string> read_text(const fs::path& a_path, std::string& a_why)
        {
            std::error_code ec;
            const auto state = fs::status(a_path, ec);
            if (ec) {
                a_why = describe_error(ec);
                return std::nullopt;
            }
            // A pipe is fine: the lines may come from another program.
            if (fs::is_directory(state)) {
                a_why = "a folder, not a file";
                return std::nullopt;
            }
            errno = 0;
            const OpenFile file(open_file(a_path, "rb"));
            if (!file) {
                a_why = describe_errno(errno);
                return std::nullopt;
            }
            std::string text;
            char buffer[64 * 1024];
            std::size_t got = 0;
            while ((got = std::fread(buffer, 1, sizeof(buffer), file.get())) > 0) {
                text.append(buffer, got);
            }
            if (std::ferror(file.get())) {
                a_why = "the file cannot be read";
                return std::nullopt;
            }
            return text;
        }

        // The folders above a_path that do not exist yet, outermost first.
        std::vector<fs::path> missing_folders(const fs::path& a_path)
        {
            std::vector<fs::path> out;
            std::error_code ec;
            for (auto folder = a_path.parent_path(); !folder.empty() && !fs::exists(folder, ec) && !ec;
                 folder = folder.parent_path()) {
                out.insert(out.begin(), folder);
                if (folder == folder.parent_path()) {
                    break;
                }
            }
            return out;
        }

        // Writes a_bytes next to a_path under a name of its own and then puts the file in place, so that a
        // failed write never leaves a_path cut short or gone. Gives the reason on failure.
        std::optional<std::string> write_whole(const fs::path& a_path, std::span<const std::uint8_t> a_bytes)
        {
            auto partial = a_path;
            partial += fmt::format(".{:08x}.partial", std::random_device{}());
            errno = 0;
            OpenFile file(open_file(partial, "wb"));
            if (!file) {
                return describe_errno(errno);
            }
            errno = 0;
            const bool written = std::fwrite(a_bytes.data(), 1, a_bytes.size(), file.get()) == a_bytes.size() &&
                                 std::fflush(file.get()) == 0;
            const int write_error = errno;
            const bool closed = std::fclose(file.release()) == 0;
            std::error_code ec;
            if (!written || !closed) {
                fs::remove(partial, ec);
                return write_error != 0 ? describe_errno(write_error) : std::string("the write was refused");
            }
            fs::rename(partial, a_path, ec);
            if (ec) {
                std::error_code ignored;
                fs::remove(partial, ignored);
                return describe_error(ec);
            }
            return std::nullopt;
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
                printable(version_option->second));
            return exit_trouble;
        }
        std::uint64_t pointer_size = 8;
        if (const auto option = a_args.options.find("--pointer-size"); option != a_args.options.end()) {
            const auto value = parse_number(option->second);
            if (!value || *value > std::numeric_limits<std::uint32_t>::max()) {
                print(a_console.err, "versionlib pack: \"{}\" is not a pointer size (0 to 4294967295)\n",
                    printable(option->second));
                return exit_trouble;
            }
            pointer_size = *value;
        }

        const auto in = to_path(in_path);
        const auto out = to_path(out_path);
        // The same file under another spelling ("./a.csv", a link) counts too.
        if (std::error_code ec; fs::equivalent(in, out, ec)) {
            print(a_console.err, "versionlib pack: {} is the input file; the output needs a name of its own\n",
                printable(out_path));
            return exit_trouble;
        }

        std::string why;
        const auto text = read_text(in, why);
        if (!text) {
            print(a_console.err, "versionlib pack: cannot read {} ({})\n", printable(in_path), why);
            return exit_trouble;
        }
        auto table = parse_csv(*text);
        if (!table.error.empty()) {
            print(a_console.err, "versionlib pack: {}:{}\n", printable(in_path), table.error);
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

        const auto folders = missing_folders(out);
        std::error_code ec;
        if (!folders.empty()) {
            fs::create_directories(folders.back(), ec);
        }
        const auto failure = ec ? std::optional(describe_error(ec)) : write_whole(out, bytes);
        if (failure) {
            // Only folders made just now, and only while they are still empty.
            for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
                fs::remove(*folder, ec);
            }
            print(a_console.err, "versionlib pack: cannot write {} ({})\n", printable(out_path), *failure);
            return exit_trouble;
        }

        for (const auto& folder : folders) {
            print(a_console.out, "created folder {}\n", printable(to_utf8(folder)));
        }
        print(a_console.out, "{}: {} entries, {} bytes, game {}, pointer size {}\n", printable(out_path),
            table.entries.size(), bytes.size(), spec.version, spec.pointer_size);
        const auto name = parse_file_name(out_path);
        if (!name || name->version != spec.version) {
            print(a_console.out, "note: the plug-in looks for this build's file as {} or {}\n",
                addresslib::file_name(spec.version, false), addresslib::file_name(spec.version, true));
        }
        return exit_yes;
    }
}
