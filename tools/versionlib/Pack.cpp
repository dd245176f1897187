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

        // Where the bytes go and how. A regular file, or none yet, is replaced whole from a temporary file beside
        // it; anything else (a pipe, a device) is written where it is, as a shell's ">" would, so that it stays
        // what it is. A link is followed: what it names is written, and the link stays a link.
        struct Output
        {
            fs::path file;
            bool in_place = false;
            // The output's own folder when it is missing: the one folder pack makes.
            fs::path folder_to_make;
        };

        // How a_path is to be written, or why it cannot be.
        std::optional<std::string> find_output(const fs::path& a_path, Output& a_output)
        {
            std::error_code ec;
            const auto own = fs::symlink_status(a_path, ec);
            if (ec && own.type() != fs::file_type::not_found) {
                return describe_error(ec);
            }
            auto state = own;
            if (fs::is_symlink(own)) {
                state = fs::status(a_path, ec);
                if (state.type() == fs::file_type::not_found) {
                    std::error_code ignored;
                    return fmt::format("a link to {}, which does not exist",
                        printable(to_utf8(fs::read_symlink(a_path, ignored))));
                }
                if (ec) {
                    return describe_error(ec);
                }
            }
            a_output.file = a_path;
            switch (state.type()) {
            case fs::file_type::not_found: {
                const auto folder = a_path.parent_path();
                if (folder.empty() || fs::exists(folder, ec)) {
                    return std::nullopt;
                }
                // Only the output's own folder is made: a folder missing above it is more likely a mistyped
                // path than a wish for a new tree.
                if (const auto above = folder.parent_path(); !above.empty() && !fs::exists(above, ec)) {
                    return fmt::format("there is no folder {}; pack makes the output's own folder, none above it",
                        printable(to_utf8(above)));
                }
                a_output.folder_to_make = folder;
                return std::nullopt;
            }
            case fs::file_type::regular:
                if (fs::is_symlink(own)) {
                    a_output.file = fs::canonical(a_path, ec);
                }
                return ec ? std::optional(describe_error(ec)) : std::nullopt;
            case fs::file_type::directory:
                return std::string("a folder, not a file");
            default:
                a_output.in_place = true;
                return std::nullopt;
            }
        }

        // Writes a_bytes to a_file and closes it; gives the reason on failure.
        std::optional<std::string> write_and_close(OpenFile a_file, std::span<const std::uint8_t> a_bytes)
        {
            errno = 0;
            const bool written = std::fwrite(a_bytes.data(), 1, a_bytes.size(), a_file.get()) == a_bytes.size() &&
                                 std::fflush(a_file.get()) == 0;
            int error = errno;
            errno = 0;
            const bool closed = std::fclose(a_file.release()) == 0;
            if (written && closed) {
                return std::nullopt;
            }
            error = error != 0 ? error : errno;
            return error != 0 ? describe_errno(error) : std::string("the write was refused");
        }

        // Writes a_bytes into a_path as it is: for a pipe or a device.
        std::optional<std::string> write_in_place(const fs::path& a_path, std::span<const std::uint8_t> a_bytes)
        {
            errno = 0;
            OpenFile file(open_file(a_path, "wb"));
            if (!file) {
                return describe_errno(errno);
            }
            return write_and_close(std::move(file), a_bytes);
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
            std::error_code ec;
            if (auto failure = write_and_close(std::move(file), a_bytes)) {
                fs::remove(partial, ec);
                return failure;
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

        Output output;
        auto failure = find_output(out, output);
        std::error_code ec;
        if (!failure && !output.folder_to_make.empty() && !fs::create_directory(output.folder_to_make, ec)) {
            // Made meanwhile by someone else, or not at all.
            if (ec) {
                failure = describe_error(ec);
            }
            output.folder_to_make.clear();
        }
        if (!failure) {
            failure = output.in_place ? write_in_place(output.file, bytes) : write_whole(output.file, bytes);
        }
        if (failure) {
            // Only a folder made just now, and only while it is still empty.
            if (!output.folder_to_make.empty()) {
                fs::remove(output.folder_to_make, ec);
            }
            print(a_console.err, "versionlib pack: cannot write {} ({})\n", printable(out_path), *failure);
            return exit_trouble;
        }

        if (!output.folder_to_make.empty()) {
            print(a_console.out, "created folder {}\n", printable(to_utf8(output.folder_to_make)));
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
