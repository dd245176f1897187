#pragma once

#include <chrono>
#include <cstdint>
#include <span>

namespace SFSE::detail
{
    // How long write_code_live waits for its range to fall quiet before it leaves the bytes as they were.
    inline constexpr std::chrono::milliseconds kLiveWritePatience{ 2'000 };

    // write_code_live, giving up after a_patience.
    [[nodiscard]] bool write_code_live_within(std::uintptr_t a_address, std::span<const std::uint8_t> a_bytes,
        std::chrono::milliseconds a_patience);
}
