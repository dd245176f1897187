#pragma once

#include <atomic>
#include <cstddef>

#include <windows.h>

#include "Handle.h"

namespace testsupport
{
    // What std::latch offers the tests, on a kernel event. The MinGW libstdc++ 12 std::latch waits on a condition
    // variable that count_down signals without taking the waiter's lock: a count_down in the moment between the
    // waiter's last look at the count and its wait is lost, and the wait never ends. A set event stays set.
    class Latch
    {
    public:
        explicit Latch(std::ptrdiff_t a_count) : count_(a_count)
        {
            if (a_count <= 0) {
                ::SetEvent(done_.value);
            }
        }
        Latch(const Latch&) = delete;
        Latch& operator=(const Latch&) = delete;

        void count_down()
        {
            if (count_.fetch_sub(1) == 1) {
                ::SetEvent(done_.value);
            }
        }
        void wait() const { ::WaitForSingleObject(done_.value, INFINITE); }
        void arrive_and_wait()
        {
            count_down();
            wait();
        }

    private:
        std::atomic<std::ptrdiff_t> count_;
        Handle done_{ ::CreateEventW(nullptr, TRUE, FALSE, nullptr) };
    };
}
