// Code writes that the process's other threads survive: they are all held while the bytes change, and only at a
// moment when none of them is inside the range or is to return into it.
#include "SFSE/Trampoline.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <windows.h>

#include <tlhelp32.h>

#include "LiveWrite.h"
#include "SFSE/Logger.h"
#include "ScopedProtection.h"

namespace SFSE
{
    namespace
    {
        constexpr std::size_t kStackScanLimit = 1u << 20;  // bytes of a stack looked at above its pointer

        struct Held
        {
            HANDLE handle{ nullptr };
            bool suspended{ false };
            CONTEXT context{};
        };

        [[nodiscard]] bool readable(const MEMORY_BASIC_INFORMATION& a_mbi) noexcept
        {
            constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                                        PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
            return a_mbi.State == MEM_COMMIT && (a_mbi.Protect & kReadable) != 0 && (a_mbi.Protect & PAGE_GUARD) == 0;
        }

        // Every other thread of the process as the snapshot found it. Nothing here allocates or logs while the
        // threads are held: one of them may own the heap's or the log's lock.
        class OtherThreads
        {
        public:
            OtherThreads()
            {
                const auto snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
                if (snapshot == INVALID_HANDLE_VALUE) {
                    failed_ = true;
                    return;
                }
                const auto process = ::GetCurrentProcessId();
                const auto self = ::GetCurrentThreadId();
                THREADENTRY32 entry{};
                entry.dwSize = sizeof(entry);
                for (auto more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry)) {
                    if (entry.th32OwnerProcessID != process || entry.th32ThreadID == self) {
                        continue;
                    }
                    constexpr DWORD kAccess = THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION;
                    if (auto* handle = ::OpenThread(kAccess, FALSE, entry.th32ThreadID)) {
                        threads_.push_back(Held{ handle });
                    }
                }
                ::CloseHandle(snapshot);
            }
            OtherThreads(const OtherThreads&) = delete;
            OtherThreads& operator=(const OtherThreads&) = delete;
            ~OtherThreads()
            {
                release();
                for (const auto& thread : threads_) {
                    ::CloseHandle(thread.handle);
                }
            }

            [[nodiscard]] bool failed() const noexcept { return failed_; }

            // Suspends each; reading its context waits until it has really stopped. A thread that cannot be
            // held or read counts as in the way: nothing is known about where it is.
            void hold() noexcept
            {
                for (auto& thread : threads_) {
                    thread.suspended = ::SuspendThread(thread.handle) != static_cast<DWORD>(-1);
                    thread.context.ContextFlags = CONTEXT_CONTROL;
                    if (thread.suspended && !::GetThreadContext(thread.handle, &thread.context)) {
                        blind_ = true;
                    }
                }
            }

            void release() noexcept
            {
                for (auto& thread : threads_) {
                    if (thread.suspended) {
                        ::ResumeThread(thread.handle);
                        thread.suspended = false;
                    }
                }
            }

            // Whether a held thread runs strictly inside (a_begin, a_end) or has a return address there on its
            // stack. A thread at a_begin itself starts the new code from its first byte. The stack is read as
            // plain words from the stack pointer up: a stale word may keep a range busy for a while, never a
            // live return address unseen.
            [[nodiscard]] bool any_inside(std::uintptr_t a_begin, std::uintptr_t a_end) const noexcept
            {
                if (blind_) {
                    return true;
                }
                const auto inside = [&](std::uintptr_t a_value) { return a_value > a_begin && a_value < a_end; };
                for (const auto& thread : threads_) {
                    if (!thread.suspended) {
                        continue;  // gone since the snapshot
                    }
                    if (inside(thread.context.Rip)) {
                        return true;
                    }
                    const auto rsp = thread.context.Rsp & ~std::uintptr_t{ 7 };
                    MEMORY_BASIC_INFORMATION mbi{};
                    if (::VirtualQuery(reinterpret_cast<const void*>(rsp), &mbi, sizeof(mbi)) == 0 || !readable(mbi)) {
                        continue;
                    }
                    const auto top = std::min(reinterpret_cast<std::uintptr_t>(mbi.BaseAddress) + mbi.RegionSize,
                        rsp + kStackScanLimit);
                    for (auto slot = rsp; slot + 8 <= top; slot += 8) {
                        if (inside(*reinterpret_cast<const std::uintptr_t*>(slot))) {
                            return true;
                        }
                    }
                }
                return false;
            }

        private:
            std::vector<Held> threads_;
            bool failed_{ false };
            bool blind_{ false };
        };
    }

    bool write_code_live(std::uintptr_t a_address, std::span<const std::uint8_t> a_bytes)
    {
        return detail::write_code_live_within(a_address, a_bytes, detail::kLiveWritePatience);
    }

    bool detail::write_code_live_within(std::uintptr_t a_address, std::span<const std::uint8_t> a_bytes,
        std::chrono::milliseconds a_patience)
    {
        const detail::ScopedProtection widened{ a_address, a_bytes.size() };
        if (!widened) {
            log::error("VirtualProtect failed with code: 0x{:08X} for {} bytes at 0x{:X}", widened.error(),
                a_bytes.size(), a_address);
            return false;
        }

        const auto end = a_address + a_bytes.size();
        const auto deadline = ::GetTickCount64() + static_cast<ULONGLONG>(a_patience.count());
        for (unsigned attempt = 0;; ++attempt) {
            OtherThreads others;
            if (others.failed()) {
                log::error("CreateToolhelp32Snapshot failed with code: 0x{:08X}", ::GetLastError());
                return false;
            }
            others.hold();
            if (!others.any_inside(a_address, end)) {
                std::memcpy(reinterpret_cast<void*>(a_address), a_bytes.data(), a_bytes.size());
                ::FlushInstructionCache(::GetCurrentProcess(), reinterpret_cast<void*>(a_address), a_bytes.size());
                return true;
            }
            others.release();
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
