#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <windows.h>

namespace SFSE::detail
{
    // The process's other threads, held: suspended, each stopped for certain (its context has been read).
    // Once anything is held nothing here allocates or logs, as a held thread may own the heap's or the log's
    // lock: the room for every thread is taken up front, and a look that finds more threads than that reports
    // it instead of growing.
    class HeldThreads
    {
    public:
        enum class Look
        {
            kNoneNew,  // every thread the look found was held already
            kHeldNew,  // the look held threads it had not held before
            kFull,     // more threads than the room taken; those found so far stay held
            kFailed,   // the system would not list the threads; see status()
            kStalled,  // a held thread did not stop in time (kPlaceWaitMs); release them and look again later
        };

        // How long a look waits for the threads it held to stop. Under Wine a thread that is ending can wait,
        // with the signal that stops it blocked, on a lock of the C library that a held thread owns: it stops
        // only once that thread goes on, and a wait for it would never end.
        static constexpr DWORD kPlaceWaitMs = 250;
        // How long a look waits for a reader that has not run yet, and a dropped reader's end is waited for. A
        // busy machine can take a few hundred milliseconds to start a thread; under the loader lock one never
        // starts, and the look then reads the contexts itself, as the wait for a stuck one would be endless.
        static constexpr DWORD kPlacerStartMs = 1'000;

        // How a held thread's context is read: GetThreadContext, or a stand-in of a test's.
        using get_context_t = BOOL(WINAPI*)(HANDLE, CONTEXT*);

        // Takes room for a_room threads and starts the thread that reads held threads' contexts; holds none.
        explicit HeldThreads(std::size_t a_room, get_context_t a_get_context = &::GetThreadContext);
        HeldThreads(const HeldThreads&) = delete;
        HeldThreads& operator=(const HeldThreads&) = delete;
        ~HeldThreads();

        // One walk over the process's threads, holding each that is not held yet. A thread started since an
        // earlier look, or while this one walks, is held by this look or by the next.
        [[nodiscard]] Look look() noexcept;

        // Looks until a look finds no thread it does not hold: then every thread of the process is held,
        // since a held thread starts none. kHeldNew when threads still kept coming after many looks.
        [[nodiscard]] Look hold_all() noexcept;

        // Whether a held thread runs strictly inside (a_begin, a_end) or has a return address there on its
        // stack. A thread at a_begin itself starts the new code from its first byte. Each stack is read as plain
        // words from the stack pointer to the end of the memory it was allocated in, the stack's base: a stale
        // word may keep a range busy for a while, never a live return address unseen. True as well when a
        // held thread that has not ended gave no context, as nothing is known about where it is. A thread that
        // has not begun yet is nowhere: it stops before its first instruction.
        [[nodiscard]] bool any_inside(std::uintptr_t a_begin, std::uintptr_t a_end) const noexcept;

        // Lets every held thread go on and forgets them all.
        void release() noexcept;

        // Twice the room; only between holds (call release() first).
        void grow();

        // The thread that reads contexts for this hold, never held itself; 0 when there is none.
        [[nodiscard]] DWORD placer_id() const noexcept { return placer_id_; }
        // Whether that thread has begun to run; until it has, a look reads the contexts itself.
        [[nodiscard]] bool placer_running() const noexcept;

        [[nodiscard]] bool holds(DWORD a_threadID) const noexcept;
        [[nodiscard]] std::size_t size() const noexcept { return threads_.size(); }
        [[nodiscard]] std::size_t room() const noexcept { return threads_.capacity(); }
        // The system's status from the look that failed.
        [[nodiscard]] long status() const noexcept { return status_; }

    private:
        using next_thread_t = long(NTAPI*)(HANDLE, HANDLE, ACCESS_MASK, ULONG, ULONG, HANDLE*);
        using query_thread_t = long(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);

        struct Held
        {
            HANDLE handle;
            DWORD id;
            bool suspended;
            bool placed;    // its context was read: rip and rsp hold
            bool given_up;  // its handle went to a placer that could not read its context in time
            std::uintptr_t rip;
            std::uintptr_t rsp;
        };

        // Reads held threads' contexts on its own thread, so that a look can give up on one that never stops.
        struct Placer;

        // Suspends the thread and keeps it; place_new() then waits until it has stopped and notes where.
        void hold(HANDLE a_handle, DWORD a_threadID) noexcept;
        // False when a thread from a_first on did not stop in time.
        [[nodiscard]] bool place_new(std::size_t a_first) noexcept;
        [[nodiscard]] Look walk() noexcept;
        void start_placer() noexcept;
        void drop_placer() noexcept;

        std::vector<Held> threads_;
        next_thread_t next_thread_{ nullptr };
        query_thread_t query_thread_{ nullptr };
        get_context_t get_context_{ nullptr };
        Placer* placer_{ nullptr };
        HANDLE placer_thread_{ nullptr };  // to wait for it to end: a placer still ending during a later hold is held
        DWORD placer_id_{ 0 };
        CONTEXT context_{};  // where a look without a placer reads a context; only RIP and RSP are kept
        bool waited_for_placer_{ false };
        long status_{ 0 };
        bool blind_{ false };
    };
}
