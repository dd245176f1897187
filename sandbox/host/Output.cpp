/*
 * Writes UTF-8 text to standard output or standard error, and turns wide strings and Windows error
 * codes into UTF-8. Both writers go through write_to, which looks the handle up afresh on every
 * call and takes a successful GetConsoleMode as the sign of a console. Text for a console is
 * widened first, other text keeps its bytes, and write_all then repeats the write until nothing is
 * left. A failed write ends the output without telling the caller.
 */
#include "Output.h"

#include <algorithm>

#include <windows.h>

#include "common/WideText.h"

namespace sandbox
{
    namespace
    {
        // Hands a_text to a_write in pieces until all of it is written or a write fails.
        template <class Char, class Write>
        void write_all(std::basic_string_view<Char> a_text, Write a_write)
        {
            for (std::size_t done = 0; done < a_text.size();) {
                DWORD written = 0;
                // The minimum is taken before the cast, so the size always fits a DWORD. If each
                // write takes its whole piece, 40000 characters go out as 16384, 16384 and 7232.
                const auto size = static_cast<DWORD>(std::min<std::size_t>(a_text.size() - done, 16 * 1024));
                // A write that succeeds but takes nothing also stops the loop, which would
                // otherwise never end.
                if (!a_write(a_text.data() + done, size, &written) || written == 0) {
                    return;
                }
                done += written;
            }
        }

        void write_to(DWORD a_which, std::string_view a_text)
        {
            const auto handle = ::GetStdHandle(a_which);
            // GetStdHandle gives null when the process has no such handle, and
            // INVALID_HANDLE_VALUE when it fails.
            if (!handle || handle == INVALID_HANDLE_VALUE) {
                return;
            }
            DWORD mode = 0;
            if (::GetConsoleMode(handle, &mode)) {
                const auto text = to_wide(a_text);
                write_all(std::wstring_view(text), [&](const wchar_t* a_data, DWORD a_size, DWORD* a_written) {
                    return ::WriteConsoleW(handle, a_data, a_size, a_written, nullptr);
                });
            } else {
                write_all(a_text, [&](const char* a_data, DWORD a_size, DWORD* a_written) {
                    return ::WriteFile(handle, a_data, a_size, a_written, nullptr);
                });
            }
        }
    }

    void write_out(std::string_view a_text) { write_to(STD_OUTPUT_HANDLE, a_text); }

    bool output_is_console()
    {
        DWORD mode = 0;
        return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != FALSE;
    }

    void write_err(std::string_view a_text) { write_to(STD_ERROR_HANDLE, a_text); }

    std::string to_utf8(const wchar_t* a_text) { return a_text ? common::to_utf8(a_text) : std::string(); }

    std::wstring to_wide(std::string_view a_text) { return common::to_wide(a_text); }

    std::string describe_error(unsigned long a_code)
    {
        wchar_t* words = nullptr;
        // With ALLOCATE_BUFFER the system allocates the text and stores its address in words,
        // hence the cast and the LocalFree below. IGNORE_INSERTS leaves marks such as %1 alone,
        // since no arguments are passed for them. On failure words stays null, which LocalFree
        // accepts.
        const auto length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                                 FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, a_code, 0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
        std::string text = length > 0 ? to_utf8(words) : std::string();
        ::LocalFree(words);
        // System messages end in a line break, which would split the caller's single line.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
            text.pop_back();
        }
        return text.empty() ? fmt::format("error {}", a_code) : fmt::format("error {}: {}", a_code, text);
    }
}
