/*
 * Encodes and decodes the x64 byte sequences the trampoline uses, purely on values: nothing here
 * reads or writes code memory. Both five-byte encoders share one helper, which gives nothing when
 * the displacement does not fit, and the decoder is their inverse. The stub takes a full 64-bit
 * destination and so has no such limit.
 */
#include "SFSE/detail/TrampolineCode.h"

#include <limits>

namespace SFSE::detail
{
    std::optional<std::int32_t> rel32_displacement(std::uint64_t a_next, std::uint64_t a_target) noexcept
    {
        // Modular subtraction read as two's complement gives the signed distance either way.
        const auto distance = static_cast<std::int64_t>(a_target - a_next);
        if (distance < std::numeric_limits<std::int32_t>::min() ||
            distance > std::numeric_limits<std::int32_t>::max()) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(distance);
    }

    namespace
    {
        std::optional<branch5_bytes> make_rel32_5(std::uint8_t a_opcode, std::uint64_t a_source,
            std::uint64_t a_target) noexcept
        {
            // The displacement counts from the end of the instruction: from 0x1000 to 0x2000 it is
            // 0x2000 - 0x1005 = 0xFFB.
            const auto displacement = rel32_displacement(a_source + sizeof(branch5_t), a_target);
            if (!displacement) {
                return std::nullopt;
            }
            return std::bit_cast<branch5_bytes>(branch5_t{ a_opcode, *displacement });
        }
    }

    std::optional<branch5_bytes> make_branch5(std::uint64_t a_source, std::uint64_t a_target) noexcept
    {
        return make_rel32_5(kJumpRel32, a_source, a_target);
    }

    std::optional<branch5_bytes> make_call5(std::uint64_t a_source, std::uint64_t a_target) noexcept
    {
        return make_rel32_5(kCallRel32, a_source, a_target);
    }

    jump_stub_bytes make_jump_stub(std::uint64_t a_destination) noexcept
    {
        // FF 25 with a zero displacement jumps through the eight bytes right behind it, where the
        // destination lies; no register is changed.
        return std::bit_cast<jump_stub_bytes>(jump_stub_t{ 0xFF, 0x25, 0, a_destination });
    }

    std::uint64_t branch5_target(std::uint64_t a_source, const branch5_bytes& a_bytes) noexcept
    {
        // The displacement is sign-extended before the addition so that backward branches work: at
        // 0x1000, -5 leads back to 0x1000.
        const auto branch = std::bit_cast<branch5_t>(a_bytes);
        return a_source + sizeof(branch5_t) +
               static_cast<std::uint64_t>(static_cast<std::int64_t>(branch.displacement));
    }
}
