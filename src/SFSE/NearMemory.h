#pragma once

#include <cstddef>
#include <cstdint>

namespace SFSE::detail
{
    // Reserves and commits a_size bytes with a_protection (a PAGE_* value) that a 5-byte jump from any byte of
    // [a_first, a_last) reaches in full; null when no such block could be had.
    [[nodiscard]] void* reserve_near(std::size_t a_size, std::uintptr_t a_first, std::uintptr_t a_last,
        std::uint32_t a_protection);
}
