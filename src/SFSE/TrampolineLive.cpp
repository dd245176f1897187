// Code writes that the process's other threads survive: they are all held while the bytes change, and only at a
// moment when none of them is inside the range or is to return into it.
#include "SFSE/Trampoline.h"

#include <cstring>

#include <windows.h>

#include "HeldThreads.h"
#include "LiveWrite.h"
#include "SFSE/Logger.h"
#include "ScopedProtection.h"

namespace SFSE
{
    namespace
    {
        constexpr std::size_t kRoom = 512;  // threads held without growing; a busy game runs a few hundred
    }

    namespace detail
    {
        // Makes one attempt and returns with the threads still held, whatever the result; the
        // caller must release them. Bytes change only on the path to kWritten.
        HeldWrite write_while_held(HeldThreads& a_held, std::uintptr_t a_address,
            std::span<const std::uint8_t> a_bytes) noexcept
        {
            switch (a_held.hold_all()) {
            // Only a look that finds no new thread leads on to the write: a thread not yet held
            // could run into the range halfway through the copy.
            case HeldThreads::Look::kNoneNew:
                break;
            case HeldThreads::Look::kHeldNew:
            case HeldThreads::Look::kStalled:
                return HeldWrite::kInTheWay;
            case HeldThreads::Look::kFull:
                return HeldWrite::kFull;
            case HeldThreads::Look::kFailed:
                return HeldWrite::kFailed;
            }
            // This check comes after the hold, since the answer could be out of date at once if
            // the threads were still running.
            if (a_held.any_inside(a_address, a_address + a_bytes.size())) {
                return HeldWrite::kInTheWay;
            }
            std::memcpy(reinterpret_cast<void*>(a_address), a_bytes.data(), a_bytes.size());
            ::FlushInstructionCache(::GetCurrentProcess(), reinterpret_cast<void*>(a_address), a_bytes.size());
            return HeldWrite::kWritten;
        }
    }

    // False means that the code bytes were not changed, so callers can report the hook as not
    // installed.
    bool write_code_live(std::uintptr_t a_address, std::span<const std::uint8_t> a_bytes)
    {
        return detail::write_code_live_within(a_address, a_bytes, detail::kLiveWritePatience);
    }

    bool detail::write_code_live_within(std::uintptr_t a_address, std::span<const std::uint8_t> a_bytes,
        std::chrono::milliseconds a_patience)
    {
        // Declared before the held threads and outside the loop, so one protection change serves
        // all attempts and the old protection returns only after the threads are let go.
        const detail::ScopedProtection widened{ a_address, a_bytes.size() };
        if (!widened) {
            log::error("VirtualProtect failed with code: 0x{:08X} for {} bytes at 0x{:X}", widened.error(),
                a_bytes.size(), a_address);
            return false;
        }

        // The same object serves every attempt, so room gained by grow is kept for the next one.
        detail::HeldThreads held{ kRoom };
        const auto deadline = ::GetTickCount64() + static_cast<ULONGLONG>(a_patience.count());
        for (unsigned attempt = 0;; ++attempt) {
            const auto result = detail::write_while_held(held, a_address, a_bytes);
            // Released before anything is logged or grown: either may need a lock that a held
            // thread owns, which would never come free. status() is read afterwards, so release
            // must leave it intact.
            held.release();
            switch (result) {
            case detail::HeldWrite::kWritten:
                return true;
            case detail::HeldWrite::kFailed:
                log::error("NtGetNextThread failed with status: 0x{:08X}", static_cast<std::uint32_t>(held.status()));
                return false;
            case detail::HeldWrite::kFull:
                held.grow();
                break;
            case detail::HeldWrite::kInTheWay:
                break;
            }
            // Checked after the attempt, so even a patience of 0 ms gets one try.
            if (::GetTickCount64() >= deadline) {
                break;
            }
            ::Sleep(attempt < 64 ? 0 : 1);  // most threads leave the range within a few time slices
        }

        log::error("code at 0x{:X} stayed in use for {} ms; its {} bytes were left as they were", a_address,
            a_patience.count(), a_bytes.size());
        return false;
    }
}
