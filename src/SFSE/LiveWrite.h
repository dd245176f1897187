#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "HeldThreads.h"

namespace SFSE::detail
{
    // How long write_code_live waits for its range to fall quiet before it leaves the bytes as they were.
    inline constexpr std::chrono::milliseconds kLiveWritePatience{ 2'000 };

    // write_code_live, giving up after a_patience.
    [[nodiscard]] bool write_code_live_within(std::uintptr_t a_address, std::span<const std::uint8_t> a_bytes,
        std::chrono::milliseconds a_patience);

    enum class HeldWrite
    {
        kWritten,
        kInTheWay,  // a thread is inside the range or to return into it, threads kept starting, or one did not stop
        kFull,      // a_held had no room for every thread
        kFailed,    // the threads could not be listed
    };

    // The copy of a live write, made while every other thread is held: a_held first looks until it holds them
    // all (whatever it held before, from an earlier look, stays held), then the bytes change only when none of
    // them is in the way, and the instruction cache is flushed. The threads stay held; the caller releases them.
    // The range must be writable already.
    [[nodiscard]] HeldWrite write_while_held(HeldThreads& a_held, std::uintptr_t a_address,
        std::span<const std::uint8_t> a_bytes) noexcept;
}
