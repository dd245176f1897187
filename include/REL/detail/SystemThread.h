#pragma once

namespace REL::database::detail
{
    // start_system_thread, for a caller that must tell the thread apart from the process's others while it runs
    // and wait for its end: gives its ID in a_thread_id (a DWORD) and returns its handle, which the caller closes,
    // or null when no thread started.
    [[nodiscard]] void* start_system_thread(void (*a_routine)(void*), void* a_context,
        unsigned long& a_thread_id) noexcept;
}
