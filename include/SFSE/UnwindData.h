#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace SFSE
{
    // A piece of generated code that a jump in the middle of a routine leads to and that runs in that routine's
    // frame: its first prologSize bytes end by subtracting stackAlloc from RSP (0 for neither).
    struct frame_piece_t
    {
        std::uintptr_t begin;
        std::size_t size;
        std::uint8_t prologSize;
        std::uint32_t stackAlloc;
    };

    // Registers unwind data for the pieces, each chained to the frame of the routine at a_routinePc (where the
    // jump leaves it), so that an exception thrown below a piece and caught above the routine unwinds through
    // both, and a stack walk goes on past the piece to the routine's caller. The routine's own handlers are not
    // called for a piece's frame. False, with an error logged, when the routine has no unwind data or the
    // pieces' data could not be placed or registered. The data stays for the life of the process.
    [[nodiscard]] bool register_unwind_in_frame(std::uintptr_t a_routinePc, std::span<const frame_piece_t> a_pieces);
}
