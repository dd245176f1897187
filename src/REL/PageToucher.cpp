#include "REL/PageToucher.h"
#include "REL/detail/SystemThread.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <memory>
#include <new>

#include <windows.h>

namespace REL::database
{
    namespace
    {
        // Below this, starting threads costs more than they save: under Wine two helpers took 1.02 to 1.14 times
        // the serial load's time at 100,000 entries (1.6 MB of table), 0.90 to 1.05 at 130,000 and 0.80 to 0.92
        // at 160,000.
        constexpr std::uint64_t least_helped_table_bytes = 2 * 1024 * 1024;
        constexpr unsigned most_helpers = 3;
        // Up to this size the helpers touch the chunks just ahead of the writer, which then decodes behind them
        // instead of touching pages itself, and two do that faster than three (under Wine at 1,000,000 entries,
        // two ahead took 0.79 to 0.82 of the time of three from the end, three ahead 0.94). Beyond it, touching
        // front to back got slower per page there the larger the table (1.4 times as long as from the end at
        // 3,000,000 entries, 2.4 times at 4,000,000), so the helpers come from the end.
        constexpr std::uint64_t most_ahead_table_bytes = 32 * 1024 * 1024;
        constexpr unsigned most_helpers_ahead = 2;

        struct thread_start
        {
            void (*routine)(void*);
            void* context;
            HMODULE module;
        };

        DWORD WINAPI run_thread(void* a_start)
        {
            const auto start = *static_cast<thread_start*>(a_start);
            delete static_cast<thread_start*>(a_start);
            start.routine(start.context);
            // The module may have been unloaded by everyone else meanwhile: only this call may still run its code.
            ::FreeLibraryAndExitThread(start.module, 0);
        }

        // Waits a moment for another thread that is busy, without taking a processor from it for long.
        void pause(unsigned& a_spins) noexcept
        {
            if (++a_spins % 64 == 0) {
                ::SwitchToThread();
            } else {
                YieldProcessor();
            }
        }

        enum chunk_state : std::uint8_t
        {
            untaken,
            helper_touching,
            touched,
            writers,
        };
    }

    bool start_system_thread(void (*a_routine)(void*), void* a_context) noexcept
    {
        unsigned long id = 0;
        const HANDLE thread = detail::start_system_thread(a_routine, a_context, id);
        if (!thread) {
            return false;
        }
        ::CloseHandle(thread);
        return true;
    }

    void* detail::start_system_thread(void (*a_routine)(void*), void* a_context, unsigned long& a_thread_id) noexcept
    {
        HMODULE module = nullptr;
        if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&run_thread),
                &module)) {
            return nullptr;
        }
        auto* start = new (std::nothrow) thread_start{ a_routine, a_context, module };
        DWORD id = 0;
        const HANDLE thread = start ? ::CreateThread(nullptr, 64 * 1024, run_thread, start,
                                          STACK_SIZE_PARAM_IS_A_RESERVATION, &id)
                                    : nullptr;
        if (!thread) {
            delete start;
            ::FreeLibrary(module);
            return nullptr;
        }
        a_thread_id = id;
        return thread;
    }

    unsigned default_page_helpers(std::uint64_t a_table_bytes) noexcept
    {
        if (a_table_bytes < least_helped_table_bytes) {
            return 0;
        }
        const auto most = a_table_bytes <= most_ahead_table_bytes ? most_helpers_ahead : most_helpers;
        DWORD_PTR process = 0;
        DWORD_PTR system = 0;
        unsigned processors = 1;
        if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
            processors = static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
        } else {
            SYSTEM_INFO info{};
            ::GetSystemInfo(&info);
            processors = info.dwNumberOfProcessors;
        }
        return std::min(most, processors > 1 ? processors - 1 : 0);
    }

    // Held by the writer and by every helper that was started; the last of them frees it, so that a helper
    // that starts after the load has returned still finds it.
    struct page_toucher_t::shared
    {
        static constexpr std::uint32_t closed = 0x8000'0000;

        std::atomic<std::uint32_t> holders{ 1 };
        std::atomic<std::uint32_t> touching{ 0 };    // helpers inside, and closed once the writer is done
        std::atomic<std::size_t> from_the_end{ 0 };  // how many chunks helpers took, from the last one down
        std::atomic<std::size_t> ahead{ 1 };         // the next chunk for a helper ahead of the writer
        std::atomic<std::size_t> writer_at{ 0 };     // the chunk the writer is on
        std::atomic<unsigned> others_to_start{ 0 };
        bool go_ahead{ false };  // helpers touch just ahead of the writer, else from the end
        start_thread_t start{ nullptr };
        std::byte* table{ nullptr };
        std::size_t bytes{ 0 };
        std::size_t chunks{ 0 };
        std::unique_ptr<std::atomic<std::uint8_t>[]> states;

        void drop() noexcept
        {
            if (holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                delete this;
            }
        }

        // Starts a helper; false when it did not start.
        bool start_helper() noexcept
        {
            holders.fetch_add(1, std::memory_order_relaxed);
            if (start(&help, this)) {
                return true;
            }
            holders.fetch_sub(1, std::memory_order_relaxed);
            return false;
        }

        static void help(void* a_shared) noexcept
        {
            auto& self = *static_cast<shared*>(a_shared);
            // The first helper starts the others: a thread costs the one that starts it about as much as the
            // writer needs for a chunk or more, and the writer starts only one.
            const auto others = self.others_to_start.exchange(0, std::memory_order_relaxed);
            for (unsigned i = 0; i < others && (self.touching.load(std::memory_order_relaxed) & closed) == 0; ++i) {
                if (!self.start_helper()) {
                    break;
                }
            }
            if ((self.touching.fetch_add(1, std::memory_order_acquire) & closed) == 0) {
                if (self.go_ahead) {
                    self.touch_ahead();
                } else {
                    self.touch_from_the_end();
                }
            }
            self.touching.fetch_sub(1, std::memory_order_release);
            self.drop();
        }

        bool closing() const noexcept { return (touching.load(std::memory_order_relaxed) & closed) != 0; }

        // Touches the pages of a chunk this helper took; the writer may have it from then on.
        void touch(std::size_t a_chunk) noexcept
        {
            const auto end = std::min(bytes, (a_chunk + 1) * chunk_bytes);
            for (auto at = a_chunk * chunk_bytes; at < end; at += page_bytes) {
                std::atomic_ref(*reinterpret_cast<std::uint64_t*>(table + at)).fetch_or(0, std::memory_order_relaxed);
            }
            states[a_chunk].store(touched, std::memory_order_release);
        }

        // The next chunks after the writer's, each to one helper: the writer catches up with the helpers and
        // decodes into pages they touched. A chunk the writer took first is skipped.
        void touch_ahead() noexcept
        {
            while (!closing()) {
                const auto chunk = ahead.fetch_add(1, std::memory_order_relaxed);
                if (chunk >= chunks) {
                    return;
                }
                const auto writer = writer_at.load(std::memory_order_relaxed);
                if (chunk <= writer) {
                    // Started after the writer had gone this far: go on after it.
                    for (auto next = chunk + 1;
                         next <= writer && !ahead.compare_exchange_weak(next, writer + 1, std::memory_order_relaxed);) {
                    }
                    continue;
                }
                std::uint8_t expected = untaken;
                if (states[chunk].compare_exchange_strong(expected, helper_touching, std::memory_order_relaxed)) {
                    touch(chunk);
                }
            }
        }

        void touch_from_the_end() noexcept
        {
            while (!closing()) {
                // From the last chunk down, away from the writer: threads that touch neighbouring pages of one
                // table slow each other down (at 10,000,000 entries the load took 1.2 times as long as alone).
                const auto taken = from_the_end.fetch_add(1, std::memory_order_relaxed);
                if (taken + 1 >= chunks) {
                    return;  // the first chunk is the writer's
                }
                const auto chunk = chunks - 1 - taken;
                std::uint8_t expected = untaken;
                if (!states[chunk].compare_exchange_strong(expected, helper_touching, std::memory_order_relaxed)) {
                    return;  // the writer has come this far: every chunk before this one is its own
                }
                touch(chunk);
            }
        }
    };

    page_toucher_t::page_toucher_t(std::span<std::byte> a_table, unsigned a_helpers, start_thread_t a_start) noexcept
    {
        if (a_helpers == 0 || a_table.size() <= chunk_bytes) {
            return;
        }
        auto* block = new (std::nothrow) shared;
        if (!block) {
            return;
        }
        block->table = a_table.data();
        block->bytes = a_table.size();
        block->chunks = (a_table.size() + chunk_bytes - 1) / chunk_bytes;
        block->states.reset(new (std::nothrow) std::atomic<std::uint8_t>[block->chunks]());
        if (!block->states) {
            delete block;
            return;
        }
        block->start = a_start;
        block->go_ahead = a_table.size() <= most_ahead_table_bytes;
        block->others_to_start.store(a_helpers - 1, std::memory_order_relaxed);
        shared_ = block;
        if (block->start_helper()) {
            started_ = 1;
        } else {
            finish();
        }
    }

    void page_toucher_t::reach(std::size_t a_end) noexcept
    {
        if (!shared_) {
            return;
        }
        const auto last = std::min(shared_->chunks, (a_end + chunk_bytes - 1) / chunk_bytes);
        for (; next_chunk_ < last; ++next_chunk_) {
            shared_->writer_at.store(next_chunk_, std::memory_order_relaxed);
            auto& state = shared_->states[next_chunk_];
            std::uint8_t expected = untaken;
            if (state.compare_exchange_strong(expected, writers, std::memory_order_acquire)) {
                continue;
            }
            // A helper is on it, or was: it finishes the chunk sooner than the writer could start it anew.
            for (unsigned spins = 0; state.load(std::memory_order_acquire) != touched;) {
                pause(spins);
            }
        }
    }

    void page_toucher_t::finish() noexcept
    {
        if (!shared_) {
            return;
        }
        shared_->touching.fetch_or(shared::closed, std::memory_order_relaxed);
        // Every helper inside leaves after the chunk it is on; once none is, none comes in again.
        for (unsigned spins = 0; (shared_->touching.load(std::memory_order_acquire) & ~shared::closed) != 0;) {
            pause(spins);
        }
        shared_->drop();
        shared_ = nullptr;
    }
}
