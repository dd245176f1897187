// The process's other threads held, found by walking the process's thread list in the kernel one handle at a
// time. That walk allocates nothing in the process, so it can be repeated while threads are held; a snapshot
// (CreateToolhelp32Snapshot) allocates from the process heap under Wine, which a held thread may have locked.
#include "HeldThreads.h"

#include <algorithm>

namespace SFSE::detail
{
    namespace
    {
        constexpr long kNoMoreEntries = static_cast<long>(0x8000'001A);      // STATUS_NO_MORE_ENTRIES
        constexpr long kProcedureNotFound = static_cast<long>(0xC000'007A);  // STATUS_PROCEDURE_NOT_FOUND
        constexpr unsigned kMostLooks = 64;  // threads that keep starting threads: in the way, tried again later
        constexpr ACCESS_MASK kAccess = THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION;

        // What NtQueryInformationThread gives for ThreadBasicInformation (class 0).
        struct ThreadBasics
        {
            long exitStatus;
            void* teb;
            HANDLE processID;
            HANDLE threadID;
            ULONG_PTR affinity;
            long priority;
            long basePriority;
        };
        static_assert(sizeof(ThreadBasics) == 48);

        [[nodiscard]] bool readable(const MEMORY_BASIC_INFORMATION& a_mbi) noexcept
        {
            constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                                        PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
            return a_mbi.State == MEM_COMMIT && (a_mbi.Protect & kReadable) != 0 && (a_mbi.Protect & PAGE_GUARD) == 0;
        }

        // Whether a word from a_from (8-aligned) to the end of the allocation it lies in falls strictly inside
        // (a_begin, a_end). Regions of the allocation that cannot be read (a guard page) are stepped over.
        [[nodiscard]] bool stack_holds(std::uintptr_t a_from, std::uintptr_t a_begin, std::uintptr_t a_end) noexcept
        {
            MEMORY_BASIC_INFORMATION mbi{};
            if (::VirtualQuery(reinterpret_cast<const void*>(a_from), &mbi, sizeof(mbi)) == 0 ||
                mbi.State == MEM_FREE) {
                return false;
            }
            const auto* const allocation = mbi.AllocationBase;
            for (auto at = a_from;;) {
                const auto regionEnd = reinterpret_cast<std::uintptr_t>(mbi.BaseAddress) + mbi.RegionSize;
                if (readable(mbi)) {
                    for (auto slot = at; slot + 8 <= regionEnd; slot += 8) {
                        const auto value = *reinterpret_cast<const std::uintptr_t*>(slot);
                        if (value > a_begin && value < a_end) {
                            return true;
                        }
                    }
                }
                at = regionEnd;
                if (::VirtualQuery(reinterpret_cast<const void*>(at), &mbi, sizeof(mbi)) == 0 ||
                    mbi.State == MEM_FREE || mbi.AllocationBase != allocation) {
                    return false;
                }
            }
        }
    }

    HeldThreads::HeldThreads(std::size_t a_room)
    {
        threads_.reserve(std::max<std::size_t>(a_room, 1));
        // Present on every Windows since Vista and in Wine. Looked up here, before anything is held: the lookup
        // may take the loader lock.
        if (const auto ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
            next_thread_ = reinterpret_cast<next_thread_t>(
                reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtGetNextThread")));
            query_thread_ = reinterpret_cast<query_thread_t>(
                reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtQueryInformationThread")));
        }
    }

    HeldThreads::~HeldThreads() { release(); }

    // Whether the thread has a TEB yet. Under Wine a thread is listed as soon as its creator has asked for it,
    // and gets its TEB when it first runs; one whose creator was held in between never runs while the hold
    // lasts, so it never stops in the way GetThreadContext waits for, and that wait has no end. Asked once the
    // thread is suspended: a thread without a TEB then stops before its first instruction, when it starts. On
    // Windows every listed thread has its TEB.
    bool HeldThreads::started(HANDLE a_handle) const noexcept
    {
        ThreadBasics basics{};
        return !query_thread_ || query_thread_(a_handle, 0, &basics, sizeof(basics), nullptr) < 0 || basics.teb;
    }

    void HeldThreads::hold(HANDLE a_handle, DWORD a_threadID) noexcept
    {
        auto& held = threads_.emplace_back(Held{ a_handle, a_threadID, false, false, 0, 0 });
        held.suspended = ::SuspendThread(a_handle) != static_cast<DWORD>(-1);
    }

    void HeldThreads::place(Held& a_held) noexcept
    {
        // Reading the context waits until the thread has really stopped: SuspendThread only asks it to.
        if (!a_held.suspended || !started(a_held.handle)) {
            return;  // ended since the look found it, or not begun: nowhere, nothing on its stack
        }
        context_.ContextFlags = CONTEXT_CONTROL;
        if (::GetThreadContext(a_held.handle, &context_)) {
            a_held.placed = true;
            a_held.rip = context_.Rip;
            a_held.rsp = context_.Rsp;
            return;
        }
        // A thread that has ended runs nothing more; Wine refuses the context of one as it ends. Of any other,
        // nothing is known about where it is.
        DWORD code = STILL_ACTIVE;
        if (!::GetExitCodeThread(a_held.handle, &code) || code == STILL_ACTIVE) {
            blind_ = true;
        }
    }

    // Every thread the walk holds is asked to stop first, and waited for after: they all stop at once, not one
    // after another, which on a busy machine took a time slice of each in turn.
    HeldThreads::Look HeldThreads::look() noexcept
    {
        const auto first = threads_.size();
        const auto result = walk();
        for (auto i = first; i < threads_.size(); ++i) {
            place(threads_[i]);
        }
        return result;
    }

    HeldThreads::Look HeldThreads::walk() noexcept
    {
        if (!next_thread_) {
            status_ = kProcedureNotFound;
            return Look::kFailed;
        }
        const auto self = ::GetCurrentThreadId();
        auto result = Look::kNoneNew;
        HANDLE at = nullptr;
        bool kept = false;  // whether `at` is a held thread's handle, to be closed by release() only
        for (;;) {
            HANDLE next = nullptr;
            const auto status = next_thread_(::GetCurrentProcess(), at, kAccess, 0, 0, &next);
            if (at && !kept) {
                ::CloseHandle(at);
            }
            at = nullptr;
            if (status == kNoMoreEntries) {
                return result;
            }
            const auto id = status >= 0 ? ::GetThreadId(next) : 0;
            if (id == 0) {
                if (next) {
                    ::CloseHandle(next);
                }
                status_ = status >= 0 ? static_cast<long>(HRESULT_FROM_WIN32(::GetLastError())) : status;
                return Look::kFailed;
            }
            at = next;
            kept = false;
            if (id == self || holds(id)) {
                continue;
            }
            if (threads_.size() == threads_.capacity()) {
                ::CloseHandle(next);
                return Look::kFull;
            }
            hold(next, id);
            kept = true;
            result = Look::kHeldNew;
        }
    }

    HeldThreads::Look HeldThreads::hold_all() noexcept
    {
        for (unsigned n = 0; n < kMostLooks; ++n) {
            if (const auto result = look(); result != Look::kHeldNew) {
                return result;
            }
        }
        return Look::kHeldNew;
    }

    bool HeldThreads::any_inside(std::uintptr_t a_begin, std::uintptr_t a_end) const noexcept
    {
        if (blind_) {
            return true;
        }
        for (const auto& thread : threads_) {
            if (!thread.placed) {
                continue;
            }
            if (thread.rip > a_begin && thread.rip < a_end) {
                return true;
            }
            if (stack_holds(thread.rsp & ~std::uintptr_t{ 7 }, a_begin, a_end)) {
                return true;
            }
        }
        return false;
    }

    void HeldThreads::release() noexcept
    {
        for (const auto& thread : threads_) {
            if (thread.suspended) {
                ::ResumeThread(thread.handle);
            }
            ::CloseHandle(thread.handle);
        }
        threads_.clear();
        blind_ = false;
    }

    void HeldThreads::grow() { threads_.reserve(threads_.capacity() * 2); }

    bool HeldThreads::holds(DWORD a_threadID) const noexcept
    {
        return std::any_of(threads_.begin(), threads_.end(),
            [a_threadID](const Held& a_held) { return a_held.id == a_threadID; });
    }
}
