#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include <windows.h>

#include "common/Attributes.h"

namespace trampoline_test
{
    using Function = int (*)(int);

    // Real code to patch: each is patched by one test only, since a patch lasts for the process.
    // The volatile locals keep every body well over five bytes at any optimisation level.
    // clang-format off
    QUILLFERN_NOINLINE inline int original_a(int a_x) { volatile int k = 3; return a_x * k + 1; }
    QUILLFERN_NOINLINE inline int original_b(int a_x) { volatile int k = 5; return a_x * k + 2; }
    QUILLFERN_NOINLINE inline int original_c(int a_x) { volatile int k = 7; return a_x * k + 3; }
    QUILLFERN_NOINLINE inline int replacement(int a_x) { volatile int k = 1000; return a_x + k; }
    QUILLFERN_NOINLINE inline int other_replacement(int a_x) { volatile int k = 2000; return a_x + k; }
    // clang-format on

    // Calls through a volatile pointer so the compiler cannot call or inline the original directly.
    inline int call(Function a_fn, int a_x)
    {
        Function volatile fn = a_fn;
        return fn(a_x);
    }

    inline std::uintptr_t address_of(Function a_fn) { return reinterpret_cast<std::uintptr_t>(a_fn); }

    inline std::vector<std::uint8_t> bytes_at(std::uintptr_t a_address, std::size_t a_count)
    {
        // Read through volatile: the bytes may belong to a const object the optimiser would otherwise fold.
        std::vector<std::uint8_t> result(a_count);
        const volatile auto* bytes = reinterpret_cast<const volatile std::uint8_t*>(a_address);
        for (std::size_t i = 0; i < a_count; ++i) {
            result[i] = bytes[i];
        }
        return result;
    }

    inline MEMORY_BASIC_INFORMATION query(std::uintptr_t a_address)
    {
        MEMORY_BASIC_INFORMATION mbi{};
        ::VirtualQuery(reinterpret_cast<const void*>(a_address), &mbi, sizeof(mbi));
        return mbi;
    }

    inline std::int64_t distance(std::uintptr_t a_from, std::uintptr_t a_to)
    {
        return static_cast<std::int64_t>(a_to - a_from);
    }
}
