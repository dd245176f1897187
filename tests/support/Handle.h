#pragma once

#include <windows.h>

namespace testsupport
{
    // Owns one kernel handle and closes it when it goes out of scope or is reset.
    struct Handle
    {
        HANDLE value{ nullptr };
        Handle() = default;
        explicit Handle(HANDLE a_value) : value(a_value) {}
        Handle(const Handle&) = delete;
        Handle& operator=(const Handle&) = delete;
        ~Handle() { reset(); }
        void reset()
        {
            if (value && value != INVALID_HANDLE_VALUE) {
                ::CloseHandle(value);
            }
            value = nullptr;
        }
    };
}
