#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace REL::database
{
    // Starts a_routine(a_context) on a new thread and returns at once, or returns false when no thread could be
    // started. Nobody waits for such a thread to start: a load may run under the system's loader lock, where a
    // new thread starts only once the lock is free.
    using start_thread_t = bool (*)(void (*a_routine)(void*), void* a_context) noexcept;

    // The system's way: a thread with a small stack that keeps the module whose code it runs loaded until it ends.
    [[nodiscard]] bool start_system_thread(void (*a_routine)(void*), void* a_context) noexcept;

    // How many helper threads a first load of a table of a_table_bytes uses here: one fewer than the processors
    // the process may run on, at most two for a table of up to 32 MiB and three for a larger one, and none for a
    // table too small to gain from them.
    [[nodiscard]] unsigned default_page_helpers(std::uint64_t a_table_bytes) noexcept;

    // Touches the pages of a fresh table from helper threads while its one writer fills it front to back. In a
    // fresh shared table the first touch of each page costs the system far more than the bytes written to it, so
    // the helpers touch each page once, with an interlocked OR of 0 that changes nothing: in a table of up to
    // 32 MiB the chunks just ahead of the writer, in a larger one chunks from the table's end down towards the
    // writer. Each chunk has one owner at a time: the writer takes a chunk no helper has taken and waits for one
    // a helper is touching, so no helper's touch and no write of the writer ever meet; a helper skips a chunk the
    // writer took ahead of it, and one from the end stops at the first chunk the writer took.
    class page_toucher_t
    {
    public:
        static constexpr std::size_t page_bytes = 4096;
        static constexpr std::size_t chunk_bytes = 64 * page_bytes;

        // Starts a helper through a_start for a_table (page-aligned), which starts the other a_helpers - 1 the
        // same way. Fewer help when starting fails, and none when the first does not start: the writer then fills
        // the table alone.
        page_toucher_t(std::span<std::byte> a_table, unsigned a_helpers, start_thread_t a_start) noexcept;
        page_toucher_t(const page_toucher_t&) = delete;
        page_toucher_t& operator=(const page_toucher_t&) = delete;
        ~page_toucher_t() { finish(); }

        // Whether a helper was started: 1 when the first one was, else 0.
        [[nodiscard]] unsigned started() const noexcept { return started_; }

        // Call before writing the table's bytes below a_end: every chunk that holds them is then the writer's.
        void reach(std::size_t a_end) noexcept;

        // Stops the helpers and returns once no helper touches the table any more; one that has not started by
        // then touches nothing when it does.
        void finish() noexcept;

    private:
        struct shared;

        shared* shared_{ nullptr };
        std::size_t next_chunk_{ 0 };  // the writer's next chunk
        unsigned started_{ 0 };
    };
}
