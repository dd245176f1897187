#include "LineReader.h"

#include <algorithm>
#include <cstring>

#include "Output.h"

namespace sandbox
{
    namespace
    {
        constexpr std::size_t kChunk = 64 * 1024;

        std::string strip_cr(std::string a_text)
        {
            if (!a_text.empty() && a_text.back() == '\r') {
                a_text.pop_back();
            }
            return a_text;
        }
    }

    LineReader::LineReader(HANDLE a_input) : input_(a_input), buffer_(kChunk)
    {
        DWORD mode = 0;
        terminal_ = a_input && a_input != INVALID_HANDLE_VALUE && ::GetConsoleMode(a_input, &mode);
        ended_ = !a_input || a_input == INVALID_HANDLE_VALUE;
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
        if (terminal_) {
            return next_from_terminal();
        }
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
        wchar_t chunk[1024];
        for (;;) {
            DWORD read = 0;
            if (!::ReadConsoleW(input_, chunk, static_cast<DWORD>(std::size(chunk)), &read, nullptr) || read == 0) {
                ended_ = true;
                if (line.empty() && dropped == 0) {
                    return { Status::kEnd, {}, 0 };
                }
                break;
            }
            const std::wstring_view piece(chunk, read);
            const auto feed = piece.find(L'\n');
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
