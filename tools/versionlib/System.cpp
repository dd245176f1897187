/*
 * The platform layer for paths, files, arguments, error texts and output, with UTF-8 as the
 * program's text form on Windows. There, paths and arguments pass through wide characters;
 * elsewhere their bytes are used unchanged. Output goes through one function that writes to a
 * Windows console as wide text and to any other stream as raw bytes. Failures come back as
 * readable text, and Windows error codes are mapped to errno values where possible so that common
 * failures use the same wording as errno ones.
 */
#include "System.h"

#include <algorithm>
#include <cerrno>

#ifdef _WIN32
#    ifndef WIN32_LEAN_AND_MEAN
#        define WIN32_LEAN_AND_MEAN
#    endif
#    ifndef NOMINMAX
#        define NOMINMAX
#    endif
#    include <windows.h>
#    include <fcntl.h>
#    include <io.h>
#    include <shellapi.h>
#    include <sys/stat.h>

#    include "common/WideText.h"
#else
#    include <sys/stat.h>
#endif

namespace versionlib
{
#ifdef _WIN32
    std::filesystem::path to_path(std::string_view a_utf8) { return std::filesystem::path(common::to_wide(a_utf8)); }

    std::string to_utf8(const std::filesystem::path& a_path) { return common::to_utf8(a_path.native()); }

    std::FILE* open_file(const std::filesystem::path& a_path, const char* a_mode)
    {
        // The wide call is needed because the narrow fopen would read the name in the process's
        // code page instead of UTF-8.
        return ::_wfopen(a_path.c_str(), common::to_wide(a_mode).c_str());
    }

    std::optional<std::uint64_t> open_file_size(std::FILE* a_file)
    {
        // The 64-bit form keeps sizes of 2 GiB and more intact. The size is asked of the open
        // stream, so it belongs to the file being read even if the path now names another.
        struct _stat64 state;
        if (::_fstat64(::_fileno(a_file), &state) != 0 || state.st_size < 0) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(state.st_size);
    }

    // Main's own arguments are ignored because Windows hands them over in the code page, where
    // characters may already be lost; the wide command line is split again instead.
    std::vector<std::string> program_arguments(int, char**)
    {
        std::vector<std::string> out;
        int count = 0;
        const auto arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
        if (!arguments) {
            return out;
        }
        // Entry 0 is the program's name. Each argument is copied into a string before the array is
        // freed as one block.
        for (int i = 1; i < count; ++i) {
            out.push_back(common::to_utf8(arguments[i]));
        }
        ::LocalFree(arguments);
        return out;
    }

    namespace
    {
        // The errno value of the Windows errors a file or a stream commonly meets, 0 for the others.
        int to_errno(DWORD a_error) noexcept
        {
            // Several codes share one errno value, so a file locked by another program reads the
            // same as one without permission.
            switch (a_error) {
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND:
            case ERROR_INVALID_DRIVE:
            case ERROR_BAD_NETPATH:
                return ENOENT;
            case ERROR_ACCESS_DENIED:
            case ERROR_SHARING_VIOLATION:
            case ERROR_LOCK_VIOLATION:
            case ERROR_WRITE_PROTECT:
                return EACCES;
            case ERROR_DISK_FULL:
            case ERROR_HANDLE_DISK_FULL:
                return ENOSPC;
            case ERROR_BROKEN_PIPE:
            case ERROR_NO_DATA:
                return EPIPE;
            case ERROR_DIRECTORY:
                return ENOTDIR;
            case ERROR_INVALID_NAME:
                return EINVAL;
            default:
                return 0;
            }
        }

        // A Windows console, or null for a file, a pipe or nothing.
        HANDLE console_of(std::FILE* a_stream) noexcept
        {
            const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(a_stream)));
            DWORD mode = 0;
            // GetConsoleMode succeeds only on a console handle, which is what separates a console
            // from a redirected stream.
            return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) ? handle : nullptr;
        }

        // A console is written whole characters at a time: a sequence cut at the end of one piece waits for
        // the next.
        std::optional<std::string> write_console(HANDLE a_console, std::string& a_pending, std::string_view a_text)
        {
            // New text joins the bytes held back last time, so a character split across two calls
            // is whole again before conversion.
            a_pending.append(a_text);
            auto complete = a_pending.size();
            std::size_t continuation = 0;
            // Steps back over trailing continuation bytes to reach the lead byte of the last
            // character. UTF-8 has at most three of them after a lead.
            while (continuation < 3 && continuation < complete &&
                   (static_cast<unsigned char>(a_pending[complete - 1 - continuation]) & 0xC0u) == 0x80) {
                ++continuation;
            }
            if (continuation < complete) {
                const auto lead = static_cast<unsigned char>(a_pending[complete - 1 - continuation]);
                const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
                // The lead byte tells how long the character should be. For a piece ending in E2
                // 82, one continuation byte was counted and the length is 3, so both bytes stay
                // pending until the third arrives.
                if (length > continuation + 1) {
                    complete -= continuation + 1;
                }
            }
            const auto wide = common::to_wide(std::string_view(a_pending).substr(0, complete));
            // Removed before writing, so a failed write does not send the same text again on the
            // next call.
            a_pending.erase(0, complete);
            for (std::size_t at = 0; at < wide.size();) {
                const auto piece = static_cast<DWORD>(std::min<std::size_t>(wide.size() - at, 16 * 1024));
                DWORD written = 0;
                // A call may take fewer units than offered, so the loop moves on by what was
                // written. Zero units count as a failure, since the loop would otherwise never
                // end.
                if (!::WriteConsoleW(a_console, wide.data() + at, piece, &written, nullptr) || written == 0) {
                    return describe_error(std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
                }
                at += written;
            }
            return std::nullopt;
        }
    }

    std::string describe_error(const std::error_code& a_error)
    {
        // Only values of the system category are Windows codes; errors of other categories carry
        // their own meaning and use their own message.
        if (a_error.category() == std::system_category()) {
            if (const int mapped = to_errno(static_cast<DWORD>(a_error.value())); mapped != 0) {
                return describe_errno(mapped);
            }
            return "Windows error " + std::to_string(a_error.value());
        }
        return a_error.message();
    }
#else
    std::filesystem::path to_path(std::string_view a_utf8) { return std::filesystem::path(a_utf8); }

    std::string to_utf8(const std::filesystem::path& a_path) { return a_path.string(); }

    std::FILE* open_file(const std::filesystem::path& a_path, const char* a_mode)
    {
        return std::fopen(a_path.c_str(), a_mode);
    }

    std::optional<std::uint64_t> open_file_size(std::FILE* a_file)
    {
        struct stat state;
        if (::fstat(::fileno(a_file), &state) != 0 || state.st_size < 0) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(state.st_size);
    }

    std::vector<std::string> program_arguments(int a_argc, char** a_argv)
    {
        // With an argument count of 0 there is no program name to skip, and both ends of the range
        // coincide.
        return { a_argv + (a_argc > 0 ? 1 : 0), a_argv + a_argc };
    }

    std::string describe_error(const std::error_code& a_error) { return a_error.message(); }
#endif

    std::string describe_errno(int a_errno) { return std::error_code(a_errno, std::generic_category()).message(); }

    std::optional<std::string> write_stream(std::FILE* a_stream, std::string_view a_text)
    {
#ifdef _WIN32
        if (const auto console = console_of(a_stream)) {
            // Each stream keeps its own unfinished bytes between calls; with a shared string, half
            // a character from one could be joined to text of the other.
            static std::string pending_out;
            static std::string pending_err;
            return write_console(console, a_stream == stderr ? pending_err : pending_out, a_text);
        }
#endif
        // Cleared first so that a value left by an earlier call is not reported as the reason for
        // this failure.
        errno = 0;
        const auto written = std::fwrite(a_text.data(), 1, a_text.size(), a_stream);
        // The flush comes first in the test so that it runs even after a short write, and it
        // brings out errors that buffering would hide.
        if (std::fflush(a_stream) != 0 || written != a_text.size()) {
            const int error = errno;
            // The error flag stays set on a stream until cleared, so it is reset for the next
            // call, after errno has been saved.
            std::clearerr(a_stream);
            return error != 0 ? describe_errno(error) : std::string("the write was refused");
        }
        return std::nullopt;
    }
}
