#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>

// The machine code the branch writer emits, computed without touching memory.
namespace SFSE::detail
{
    static_assert(std::endian::native == std::endian::little, "x86-64 byte layouts are little-endian");

    inline constexpr std::uint8_t kJumpRel32 = 0xE9;
    inline constexpr std::uint8_t kCallRel32 = 0xE8;

#pragma pack(push, 1)
    // jmp rel32 (E9) or call rel32 (E8), followed by the displacement from the end of the instruction.
    struct branch5_t
    {
        std::uint8_t opcode;
        std::int32_t displacement;
    };

    // jmp qword ptr [rip+0]: FF 25 00000000 followed by the 64-bit target it reads.
    struct jump_stub_t
    {
        std::uint8_t opcode;
        std::uint8_t modrm;
        std::int32_t displacement;
        std::uint64_t destination;
    };
#pragma pack(pop)
    static_assert(sizeof(branch5_t) == 5);
    static_assert(offsetof(branch5_t, displacement) == 1);
    static_assert(sizeof(jump_stub_t) == 14);
    static_assert(offsetof(jump_stub_t, modrm) == 1);
    static_assert(offsetof(jump_stub_t, displacement) == 2);
    static_assert(offsetof(jump_stub_t, destination) == 6);

    using branch5_bytes = std::array<std::uint8_t, sizeof(branch5_t)>;
    using jump_stub_bytes = std::array<std::uint8_t, sizeof(jump_stub_t)>;

    // a_target - a_next as a signed difference, or nothing when it does not fit a signed 32-bit field.
    // a_next is the address of the byte after the instruction that holds the displacement.
    [[nodiscard]] std::optional<std::int32_t> rel32_displacement(std::uint64_t a_next, std::uint64_t a_target) noexcept;

    // The 5-byte jump at a_source to a_target, or nothing when a_target is out of its reach.
    [[nodiscard]] std::optional<branch5_bytes> make_branch5(std::uint64_t a_source, std::uint64_t a_target) noexcept;

    // The 5-byte call at a_source of a_target, or nothing when a_target is out of its reach.
    [[nodiscard]] std::optional<branch5_bytes> make_call5(std::uint64_t a_source, std::uint64_t a_target) noexcept;

    // The 14-byte absolute jump to a_destination.
    [[nodiscard]] jump_stub_bytes make_jump_stub(std::uint64_t a_destination) noexcept;

    // Where a 5-byte relative jump or call at a_source would lead: a_source + 5 + the signed 32-bit value in
    // bytes 1 to 4. Byte 0 is not looked at.
    [[nodiscard]] std::uint64_t branch5_target(std::uint64_t a_source, const branch5_bytes& a_bytes) noexcept;
}
