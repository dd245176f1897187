#include "LineReader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>

#include "Output.h"

namespace sandbox
{
    namespace
    {
        constexpr std::size_t kChunk = 64 * 1024;
        constexpr wchar_t kCtrlD = L'\x04';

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
            const auto output = ::GetStdHandle(STD_OUTPUT_HANDLE);
            DWORD mode = 0;
            if (::GetConsoleMode(output, &mode)) {
                DWORD written = 0;
                ::WriteConsoleW(output, L"\r\n", 2, &written, nullptr);
            }
        }
    }

    LineReader::LineReader(HANDLE a_input) : input_(a_input), buffer_(kChunk)
    {
        DWORD mode = 0;
        terminal_ = a_input && a_input != INVALID_HANDLE_VALUE && ::GetConsoleMode(a_input, &mode);
        ended_ = !a_input || a_input == INVALID_HANDLE_VALUE;
        catch_interrupts();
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

    LineReader::Result LineReader::next()
    {
        if (interrupted(false)) {
            return { Status::kInterrupted, {}, 0 };
        }
        auto result = terminal_ ? next_from_terminal() : next_from_pipe();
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

    LineReader::Result LineReader::next_from_terminal()
    {
        if (ended_) {
            return { Status::kEnd, {}, 0 };
        }
        std::wstring line;
        std::size_t dropped = 0;  // characters beyond what a line may hold, counted but not kept
        bool endsInCR = false;
        std::wstring chunk(kMaxLine + 2, L'\0');
        for (;;) {
            // Ctrl+D wakes the read at once, its code put where the cursor stands.
            CONSOLE_READCONSOLE_CONTROL control{ sizeof(control), 0, 1u << kCtrlD, 0 };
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
            if (const auto ctrlD = piece.find(kCtrlD); ctrlD < feed && line.empty() && dropped == 0) {
                // As in a Unix terminal: on an empty line it is the end of input, within a line it hands the line
                // over as it stands. (Editing on from the typed text would need Wine's console to place wide
                // characters right when it takes text as already typed, which it does not.)
                line = std::wstring(piece.substr(0, ctrlD)) + std::wstring(piece.substr(ctrlD + 1));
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
