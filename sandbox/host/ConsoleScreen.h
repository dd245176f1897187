#pragma once

#include <cstddef>

#include <windows.h>

// The terminal's screen as the console's line editing changes it: where the typed text starts, wiping it, clearing
// the screen. Each does nothing when standard output is no console.
namespace sandbox
{
    // Where the next character written to the screen goes.
    [[nodiscard]] COORD query_cursor();

    // Whether a_cells character cells from the start of a row end on that row.
    [[nodiscard]] bool fits_on_a_row(std::size_t a_cells);

    // Blanks a_at's row and puts the cursor at its start.
    void erase_row(COORD a_at);

    // Blanks the visible screen and puts the cursor at its top left corner.
    void clear_screen();
}
