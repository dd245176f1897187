#pragma once

// What differs between Windows and the other systems: paths from UTF-8 text, opening files, the program's own
// arguments and writing to the standard streams. Everything above this works in UTF-8.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace versionlib
{
    // The path a_utf8 names; on Windows the UTF-16 path the system works with.
    [[nodiscard]] std::filesystem::path to_path(std::string_view a_utf8);

    [[nodiscard]] std::string to_utf8(const std::filesystem::path& a_path);

    struct FileCloser
    {
        void operator()(std::FILE* a_file) const noexcept { std::fclose(a_file); }
    };

    // An open C stream, closed on every path.
    using OpenFile = std::unique_ptr<std::FILE, FileCloser>;

    // std::fopen for a path, through the wide open on Windows. Sets errno when it fails.
    [[nodiscard]] std::FILE* open_file(const std::filesystem::path& a_path, const char* a_mode);

    // The size of an open file, when the system knows it.
    [[nodiscard]] std::optional<std::uint64_t> open_file_size(std::FILE* a_file);

    // Why a system call failed, as a short phrase ("Permission denied"), the same words on every system.
    [[nodiscard]] std::string describe_error(const std::error_code& a_error);
    [[nodiscard]] std::string describe_errno(int a_errno);

    // The program's arguments in UTF-8, without the program name. Windows hands narrow programs the arguments
    // in the ANSI code page, so there they are taken from the system's UTF-16 command line instead.
    [[nodiscard]] std::vector<std::string> program_arguments(int a_argc, char** a_argv);

    // Writes UTF-8 text to a standard stream and flushes it; gives the reason when that fails. A Windows console
    // gets the text as UTF-16, which it shows whatever its code page.
    [[nodiscard]] std::optional<std::string> write_stream(std::FILE* a_stream, std::string_view a_text);
}
