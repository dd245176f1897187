#include "LineReader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "ConsoleScreen.h"
#include "Output.h"

namespace sandbox
{
    namespace
    {
        constexpr std::size_t kChunk = 64 * 1024;
        // The keys that edit the line as a Unix terminal's do. Each wakes the console's read at once, its code
        // put where the cursor stands.
        constexpr wchar_t kCtrlD = L'\x04';  // the end of input, or the line as it stands
        constexpr wchar_t kCtrlL = L'\x0C';  // clear the screen, then the prompt and the line again
        constexpr wchar_t kCtrlR = L'\x12';  // the prompt and the line again, on a line of their own
        constexpr wchar_t kCtrlU = L'\x15';  // wipe the line
        constexpr wchar_t kEditingKeys[] = { kCtrlD, kCtrlL, kCtrlR, kCtrlU, L'\0' };
        constexpr ULONG kWakeMask = (1u << kCtrlD) | (1u << kCtrlL) | (1u << kCtrlR) | (1u << kCtrlU);

        std::string strip_cr(std::string a_text)
        {
            if (!a_text.empty() && a_text.back() == '\r') {
                a_text.pop_back();
            }
            return a_text;
        }

        // What Ctrl+C leaves for the reading thread. The console runs the handler on a thread of its own.
        struct Interrupt
        {
            std::atomic<bool> raised{ false };
            HANDLE raisedEvent{ nullptr };
            HANDLE reported{ nullptr };  // set once the reader has handed the interruption on
            HANDLE reader{ nullptr };    // the reading thread, whose waiting read the handler cancels
        };
        Interrupt g_interrupt;

        BOOL WINAPI on_console_event(DWORD a_event)
        {
            if (a_event != CTRL_C_EVENT && a_event != CTRL_BREAK_EVENT) {
                return FALSE;
            }
            g_interrupt.raised = true;
            ::SetEvent(g_interrupt.raisedEvent);
            ::CancelSynchronousIo(g_interrupt.reader);
            // A read that nothing can cancel would leave the session hanging: end it as the reader would have.
            if (::WaitForSingleObject(g_interrupt.reported, 2000) != WAIT_OBJECT_0) {
                write_out("\n");
                ::TerminateProcess(::GetCurrentProcess(), 130);
            }
            return TRUE;
        }

        void catch_interrupts()
        {
            static const bool installed = [] {
                g_interrupt.raisedEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
                g_interrupt.reported = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
                ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                    &g_interrupt.reader, 0, FALSE, DUPLICATE_SAME_ACCESS);
                return ::SetConsoleCtrlHandler(&on_console_event, TRUE) != FALSE;
            }();
            (void)installed;
        }

        // After a read: whether Ctrl+C came. A console read fails when Ctrl+C cuts it short, possibly before the
        // handler has run, so a read that may have been cut short waits a moment for it.
        bool interrupted(bool a_mayBeCtrlC)
        {
            if (!g_interrupt.raised && a_mayBeCtrlC) {
                ::WaitForSingleObject(g_interrupt.raisedEvent, 250);
            }
            if (!g_interrupt.raised) {
                return false;
            }
            ::SetEvent(g_interrupt.reported);
            return true;
        }

        // Ends the line the console was editing on the screen, as Enter would have.
        void end_line_on_screen()
        {
            if (output_is_console()) {
                write_out("\r\n");
            }
        }

        // Types Ctrl+R into the console's input: the read that waits, or the next one, draws its prompt and line
        // again.
        void type_redraw_key(HANDLE a_input)
        {
            INPUT_RECORD keys[2]{};
            for (auto& key : keys) {
                key.EventType = KEY_EVENT;
                key.Event.KeyEvent.wRepeatCount = 1;
                key.Event.KeyEvent.wVirtualKeyCode = 'R';
                key.Event.KeyEvent.uChar.UnicodeChar = kCtrlR;
                key.Event.KeyEvent.dwControlKeyState = LEFT_CTRL_PRESSED;
            }
            keys[0].Event.KeyEvent.bKeyDown = TRUE;
            DWORD written = 0;
            ::WriteConsoleInputW(a_input, keys, 2, &written);
        }

        // The file that run-sandbox.sh writes each time the session comes back after Ctrl+Z and fg, while the
        // screen shows the shell's lines below the prompt: it is watched, and each change draws the prompt and
        // the line again. Wine tells a Windows program nothing of a suspension.
        std::atomic<bool> g_resume_pending{ false };

        struct ResumeWatch
        {
            HANDLE input;
            std::wstring file;
        };

        std::optional<FILETIME> query_write_time(const std::wstring& a_file)
        {
            WIN32_FILE_ATTRIBUTE_DATA data{};
            if (!::GetFileAttributesExW(a_file.c_str(), GetFileExInfoStandard, &data)) {
                return std::nullopt;
            }
            return data.ftLastWriteTime;
        }

        DWORD WINAPI watch_resumes(void* a_watch)
        {
            const std::unique_ptr<ResumeWatch> watch(static_cast<ResumeWatch*>(a_watch));
            auto seen = query_write_time(watch->file);
            for (;;) {
                ::Sleep(100);
                const auto now = query_write_time(watch->file);
                if (now && (!seen || ::CompareFileTime(&*now, &*seen) != 0)) {
                    g_resume_pending = true;
                    type_redraw_key(watch->input);
                }
                seen = now;
            }
        }

        void start_resume_watch(HANDLE a_input)
        {
            const auto size = ::GetEnvironmentVariableW(L"QUILLFERN_SANDBOX_RESUMED", nullptr, 0);
            if (size <= 1) {
                return;
            }
            std::wstring file(size, L'\0');
            file.resize(::GetEnvironmentVariableW(L"QUILLFERN_SANDBOX_RESUMED", file.data(), size));
            auto watch = std::make_unique<ResumeWatch>(ResumeWatch{ a_input, std::move(file) });
            if (const auto thread = ::CreateThread(nullptr, 0, &watch_resumes, watch.get(), 0, nullptr)) {
                watch.release();
                ::CloseHandle(thread);
            }
        }
    }

    LineReader::LineReader(HANDLE a_input) : input_(a_input), buffer_(kChunk)
    {
        DWORD mode = 0;
        terminal_ = a_input && a_input != INVALID_HANDLE_VALUE && ::GetConsoleMode(a_input, &mode);
        ended_ = !a_input || a_input == INVALID_HANDLE_VALUE;
        catch_interrupts();
        if (terminal_) {
            start_resume_watch(a_input);
        }
    }

    bool LineReader::fill()
    {
        if (ended_) {
            return false;
        }
        if (begin_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        DWORD read = 0;
        // A closed pipe reports failure (ERROR_BROKEN_PIPE), a file its end with zero bytes: both end the input.
        if (!::ReadFile(input_, buffer_.data() + end_, static_cast<DWORD>(buffer_.size() - end_), &read, nullptr) ||
            read == 0) {
            ended_ = true;
            return false;
        }
        end_ += read;
        return true;
    }

    LineReader::Result LineReader::next(std::string_view a_prompt)
    {
        if (interrupted(false)) {
            return { Status::kInterrupted, {}, 0 };
        }
        auto result = terminal_ ? next_from_terminal(a_prompt) : next_from_pipe();
        // In a terminal a pipe may end because Ctrl+C ended the program writing it, a moment before the console
        // tells this process.
        const bool mayBeCtrlC = !terminal_ && result.status == Status::kEnd && output_is_console();
        // A line that arrives together with Ctrl+C is dropped: the session ends.
        if (result.status != Status::kInterrupted && interrupted(mayBeCtrlC)) {
            return { Status::kInterrupted, {}, 0 };
        }
        return result;
    }

    LineReader::Result LineReader::next_from_pipe()
    {
        std::size_t skipped = 0;  // bytes of an overlong line already thrown away
        std::size_t scanned = 0;  // bytes after begin_ known to hold no line feed
        for (;;) {
            const auto* first = buffer_.data() + begin_;
            const auto* last = buffer_.data() + end_;
            const auto* feed = std::find(first + scanned, last, '\n');
            if (feed != last) {
                const auto size = static_cast<std::size_t>(feed - first);
                std::string text(first, size);
                begin_ += size + 1;
                if (skipped > 0 || size > kMaxLine + 1) {
                    return { Status::kTooLong, {}, skipped + strip_cr(std::move(text)).size() };
                }
                text = strip_cr(std::move(text));
                if (text.size() > kMaxLine) {
                    return { Status::kTooLong, {}, text.size() };
                }
                return { Status::kLine, std::move(text), 0 };
            }
            scanned = end_ - begin_;
            if (scanned > kMaxLine + 1) {
                // Keep nothing of a line that is already too long; only count it.
                skipped += scanned;
                begin_ = end_ = 0;
                scanned = 0;
            }
            if (!fill()) {
                // The last line may end without a line feed.
                const auto size = end_ - begin_;
                if (size == 0 && skipped == 0) {
                    return { Status::kEnd, {}, 0 };
                }
                std::string text(buffer_.data() + begin_, size);
                begin_ = end_ = 0;
                text = strip_cr(std::move(text));
                if (skipped > 0 || text.size() > kMaxLine) {
                    return { Status::kTooLong, {}, skipped + text.size() };
                }
                return { Status::kLine, std::move(text), 0 };
            }
        }
    }

    LineReader::Result LineReader::next_from_terminal(std::string_view a_prompt)
    {
        if (ended_) {
            return { Status::kEnd, {}, 0 };
        }
        std::wstring line;
        std::size_t dropped = 0;  // characters beyond what a line may hold, counted but not kept
        bool endsInCR = false;
        std::wstring chunk(kMaxLine + 2, L'\0');
        std::size_t typed = 0;  // characters at the start of chunk that the next read takes as already typed
        write_out(a_prompt);
        auto start = query_cursor();
        // The prompt and the typed text again, from where the cursor now stands.
        const auto redraw = [&](std::wstring_view a_text) {
            write_out(a_prompt);
            start = query_cursor();
            write_out(to_utf8(std::wstring(a_text).c_str()));
            a_text.copy(chunk.data(), a_text.size());
            typed = a_text.size();
        };
        for (;;) {
            CONSOLE_READCONSOLE_CONTROL control{ sizeof(control), static_cast<ULONG>(typed), kWakeMask, 0 };
            typed = 0;
            DWORD read = 0;
            const bool ok = ::ReadConsoleW(input_, chunk.data(), static_cast<DWORD>(chunk.size()), &read, &control) !=
                            FALSE;
            if (!ok || read == 0) {
                if (interrupted(true)) {
                    return { Status::kInterrupted, {}, 0 };
                }
                ended_ = true;
                if (line.empty() && dropped == 0) {
                    return { Status::kEnd, {}, 0 };
                }
                break;
            }
            std::wstring_view piece(chunk.data(), read);
            const auto feed = piece.find(L'\n');
            if (const auto key = piece.find_first_of(kEditingKeys); key < feed && line.empty() && dropped == 0) {
                const auto text = std::wstring(piece.substr(0, key)) + std::wstring(piece.substr(key + 1));
                if (piece[key] == kCtrlU) {
                    // A line on the prompt's row is wiped with the row, and the prompt drawn afresh: Wine's console
                    // counts an East Asian character as one cell where the terminal shows two, so a column it
                    // computed would be off. A line that may reach the next row is left for a fresh prompt below
                    // it, as a Unix terminal does: Wine's console moves between rows as if it had the terminal
                    // from its first row.
                    if (fits_on_a_row(a_prompt.size() + 2 * text.size())) {
                        erase_row(start);
                        write_out(a_prompt);
                    } else {
                        write_out("\r\n");
                        write_out(a_prompt);
                    }
                    start = query_cursor();
                    continue;
                }
                if (piece[key] == kCtrlL) {
                    clear_screen();
                    redraw(text);
                    continue;
                }
                if (piece[key] == kCtrlR) {
                    // From a key, below the line as it stands; after fg, on the fresh line below the shell's.
                    if (!g_resume_pending.exchange(false) && query_cursor().X != 0) {
                        end_line_on_screen();
                    }
                    write_out("\r");
                    redraw(text);
                    continue;
                }
                // Ctrl+D, as in a Unix terminal: on an empty line it is the end of input, within a line it hands
                // the line over as it stands. (Editing on from the typed text is what the other keys do; with
                // wide characters Wine's console misplaces text taken as already typed.)
                line = text;
                if (line.empty()) {
                    ended_ = true;
                    return { Status::kEnd, {}, 0 };
                }
                end_line_on_screen();
                break;
            }
            const auto keep = piece.substr(0, feed);
            if (!keep.empty()) {
                endsInCR = keep.back() == L'\r';
            }
            const auto room = kMaxLine + 1 > line.size() ? kMaxLine + 1 - line.size() : 0;
            line += keep.substr(0, room);
            dropped += keep.size() > room ? keep.size() - room : 0;
            if (feed != std::wstring_view::npos) {
                break;
            }
        }
        // The CR of a CR LF is no part of the line, whether it was kept or only counted.
        if (endsInCR) {
            if (dropped > 0) {
                --dropped;
            } else {
                line.pop_back();
            }
        }
        // Ctrl+Z at the start of a line is the Windows console's end of input.
        if (line == L"\x1a") {
            ended_ = true;
            return { Status::kEnd, {}, 0 };
        }
        auto text = to_utf8(line.c_str());
        if (dropped > 0 || text.size() > kMaxLine) {
            return { Status::kTooLong, {}, text.size() + dropped };
        }
        return { Status::kLine, std::move(text), 0 };
    }
}
