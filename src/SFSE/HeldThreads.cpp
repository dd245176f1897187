// The process's other threads held, found by walking the process's thread list in the kernel one handle at a
// time. That walk allocates nothing in the process, so it can be repeated while threads are held; a snapshot
// (CreateToolhelp32Snapshot) allocates from the process heap under Wine, which a held thread may have locked.
#include "HeldThreads.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

#include "REL/detail/SystemThread.h"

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

    struct HeldThreads::Placer
    {
        enum : int
        {
            kIdle,
            kPlacing,
            kPlaced,
            kGivenUp,  // the look stopped waiting: the batch's handles are the placer's to close
        };

        // The hold and the placing thread each keep it; the last to let go frees it.
        std::atomic<unsigned> holders{ 2 };
        std::atomic<bool> running{ false };
        std::atomic<int> state{ kIdle };
        bool quit{ false };  // set before `go`: the thread ends instead of placing
        HANDLE go{ nullptr };
        HANDLE done{ nullptr };
        query_thread_t query{ nullptr };
        get_context_t get_context{ nullptr };
        std::unique_ptr<Held[]> batch;
        std::size_t count{ 0 };
        bool blind{ false };
        CONTEXT context{};

        Placer() = default;
        Placer(const Placer&) = delete;
        Placer& operator=(const Placer&) = delete;
        ~Placer()
        {
            if (go) {
                ::CloseHandle(go);
            }
            if (done) {
                ::CloseHandle(done);
            }
        }

        void drop() noexcept
        {
            if (holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                delete this;
            }
        }

        // Whether the thread has a TEB yet. Under Wine a thread is listed as soon as its creator has asked for
        // it, and gets its TEB when it first runs; one whose creator was held in between never runs while the
        // hold lasts, so it never stops in the way GetThreadContext waits for. Asked once the thread is
        // suspended: a thread without a TEB then stops before its first instruction, when it starts. On Windows
        // every listed thread has its TEB.
        static bool started(query_thread_t a_query, HANDLE a_handle) noexcept
        {
            ThreadBasics basics{};
            return !a_query || a_query(a_handle, 0, &basics, sizeof(basics), nullptr) < 0 || basics.teb;
        }

        // Reads where a held thread is; reading the context waits until it has really stopped, as SuspendThread
        // only asks it to. True when nothing is known about where a thread that has not ended is.
        static bool place(Held& a_held, CONTEXT& a_context, query_thread_t a_query,
            get_context_t a_get_context) noexcept
        {
            if (!a_held.suspended || !started(a_query, a_held.handle)) {
                return false;  // ended since the look found it, or not begun: nowhere, nothing on its stack
            }
            a_context.ContextFlags = CONTEXT_CONTROL;
            if (a_get_context(a_held.handle, &a_context)) {
                a_held.placed = true;
                a_held.rip = a_context.Rip;
                a_held.rsp = a_context.Rsp;
                return false;
            }
            // A thread that has ended runs nothing more; Wine refuses the context of one as it ends.
            DWORD code = STILL_ACTIVE;
            return !::GetExitCodeThread(a_held.handle, &code) || code == STILL_ACTIVE;
        }

        static void run(void* a_placer) noexcept
        {
            auto& self = *static_cast<Placer*>(a_placer);
            self.running.store(true, std::memory_order_release);
            for (;;) {
                ::WaitForSingleObject(self.go, INFINITE);
                if (self.quit) {
                    break;
                }
                for (std::size_t i = 0; i < self.count; ++i) {
                    self.blind = place(self.batch[i], self.context, self.query, self.get_context) || self.blind;
                }
                int expected = kPlacing;
                if (self.state.compare_exchange_strong(expected, kPlaced, std::memory_order_acq_rel)) {
                    ::SetEvent(self.done);
                    continue;
                }
                // Given up on: the batch's threads are going on again, and their handles are this thread's.
                for (std::size_t i = 0; i < self.count; ++i) {
                    ::CloseHandle(self.batch[i].handle);
                }
                break;
            }
            self.drop();
        }
    };

    HeldThreads::HeldThreads(std::size_t a_room, get_context_t a_get_context) : get_context_(a_get_context)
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
        start_placer();
    }

    HeldThreads::~HeldThreads()
    {
        release();
        drop_placer();
    }

    // Only while nothing is held: starting a thread allocates.
    void HeldThreads::start_placer() noexcept
    {
        auto* placer = new (std::nothrow) Placer;
        if (!placer) {
            return;
        }
        placer->go = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
        placer->done = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
        placer->query = query_thread_;
        placer->get_context = get_context_;
        placer->batch.reset(new (std::nothrow) Held[threads_.capacity()]);
        unsigned long id = 0;
        const HANDLE thread = placer->go && placer->done && placer->batch
                                  ? REL::database::detail::start_system_thread(&Placer::run, placer, id)
                                  : nullptr;
        if (!thread) {
            delete placer;
            return;
        }
        placer_ = placer;
        placer_id_ = id;
        placer_thread_ = thread;
        waited_for_placer_ = false;
    }

    // While the placer waits for a batch, or once a look gave up on it. One that waits is told to end and, as
    // nothing is held then, waited for: a thread that is ending holds the loader lock for a moment, and one held
    // there by a later hold would keep any thread from starting or ending until that hold is over. One that never
    // ran is not: under the loader lock it cannot end either.
    void HeldThreads::drop_placer() noexcept
    {
        if (!placer_) {
            return;
        }
        const bool given_up = placer_->state.load(std::memory_order_acquire) == Placer::kGivenUp;
        const bool ran = placer_->running.load(std::memory_order_acquire);
        if (!given_up) {
            placer_->quit = true;
            ::SetEvent(placer_->go);
        }
        placer_->drop();
        placer_ = nullptr;
        placer_id_ = 0;
        if (!given_up && ran) {
            ::WaitForSingleObject(placer_thread_, kPlacerStartMs);
        }
        ::CloseHandle(placer_thread_);
        placer_thread_ = nullptr;
    }

    bool HeldThreads::placer_running() const noexcept
    {
        return placer_ && placer_->running.load(std::memory_order_acquire);
    }

    void HeldThreads::hold(HANDLE a_handle, DWORD a_threadID) noexcept
    {
        auto& held = threads_.emplace_back(Held{ a_handle, a_threadID, false, false, false, 0, 0 });
        held.suspended = ::SuspendThread(a_handle) != static_cast<DWORD>(-1);
    }

    // The threads from a_first on are read by the placer, which gets kPlaceWaitMs and a millisecond for each;
    // without one (none could start, as under the loader lock) they are read here.
    bool HeldThreads::place_new(std::size_t a_first) noexcept
    {
        const auto count = threads_.size() - a_first;
        if (count == 0) {
            return true;
        }
        if (placer_ && !waited_for_placer_) {
            // Once per placer: one started a moment ago may not have run yet.
            waited_for_placer_ = true;
            for (const auto until = ::GetTickCount64() + kPlacerStartMs;
                 !placer_->running.load(std::memory_order_acquire) && ::GetTickCount64() < until;) {
                ::Sleep(0);
            }
        }
        if (!placer_ || !placer_->running.load(std::memory_order_acquire)) {
            for (auto i = a_first; i < threads_.size(); ++i) {
                blind_ = Placer::place(threads_[i], context_, query_thread_, get_context_) || blind_;
            }
            return true;
        }

        auto& placer = *placer_;
        const auto from = threads_.begin() + static_cast<std::ptrdiff_t>(a_first);
        std::copy(from, threads_.end(), placer.batch.get());
        placer.count = count;
        placer.blind = false;
        placer.state.store(Placer::kPlacing, std::memory_order_relaxed);
        ::SetEvent(placer.go);
        if (::WaitForSingleObject(placer.done, kPlaceWaitMs + static_cast<DWORD>(count)) != WAIT_OBJECT_0) {
            int expected = Placer::kPlacing;
            if (placer.state.compare_exchange_strong(expected, Placer::kGivenUp, std::memory_order_acq_rel)) {
                for (auto it = from; it != threads_.end(); ++it) {
                    it->given_up = true;
                }
                drop_placer();
                return false;
            }
            ::WaitForSingleObject(placer.done, INFINITE);  // it was done just as the wait ended
        }
        std::copy(placer.batch.get(), placer.batch.get() + count, from);
        blind_ = placer.blind || blind_;
        return true;
    }

    // Every thread the walk holds is asked to stop first, and waited for after: they all stop at once, not one
    // after another, which on a busy machine took a time slice of each in turn.
    HeldThreads::Look HeldThreads::look() noexcept
    {
        const auto first = threads_.size();
        const auto result = walk();
        if (!place_new(first)) {
            return Look::kStalled;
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
            if (id == self || id == placer_id_ || holds(id)) {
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
        bool given_up = false;
        for (const auto& thread : threads_) {
            if (thread.suspended) {
                ::ResumeThread(thread.handle);
            }
            if (thread.given_up) {
                given_up = true;
            } else {
                ::CloseHandle(thread.handle);
            }
        }
        threads_.clear();
        blind_ = false;
        // Nothing is held any more: a placer given up on gets its successor before the next look.
        if (given_up) {
            start_placer();
        }
    }

    void HeldThreads::grow()
    {
        threads_.reserve(threads_.capacity() * 2);
        // The placer's batch has room for the old count only.
        drop_placer();
        start_placer();
    }

    bool HeldThreads::holds(DWORD a_threadID) const noexcept
    {
        return std::any_of(threads_.begin(), threads_.end(),
            [a_threadID](const Held& a_held) { return a_held.id == a_threadID; });
    }
}
