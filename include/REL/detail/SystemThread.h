#pragma once

namespace REL::database::detail
{
    // start_system_thread, giving the new thread's ID in a_thread_id (a DWORD): for a caller that must tell the
    // thread apart from the process's others while it runs.
    [[nodiscard]] bool start_system_thread(void (*a_routine)(void*), void* a_context,
        unsigned long& a_thread_id) noexcept;
}
