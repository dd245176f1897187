/*
 * Reads and changes the console screen behind standard output. Positions, sizes and colours are
 * queried anew for each operation, and a failed query means that output is no console, so nothing
 * is drawn.
 */
#include "ConsoleScreen.h"

namespace sandbox
{
    namespace
    {
        HANDLE output() { return ::GetStdHandle(STD_OUTPUT_HANDLE); }

        bool query_screen(CONSOLE_SCREEN_BUFFER_INFO& a_info)
        {
            return ::GetConsoleScreenBufferInfo(output(), &a_info) != FALSE;
        }

        void blank(COORD a_from, DWORD a_cells, WORD a_attributes)
        {
            // The fills run on across row ends, so one call can cover several rows. Neither moves
            // the cursor, which is set last.
            DWORD done = 0;
            ::FillConsoleOutputCharacterW(output(), L' ', a_cells, a_from, &done);
            ::FillConsoleOutputAttribute(output(), a_attributes, a_cells, a_from, &done);
            ::SetConsoleCursorPosition(output(), a_from);
        }
    }

    COORD query_cursor()
    {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        return query_screen(info) ? info.dwCursorPosition : COORD{ 0, 0 };
    }

    bool fits_on_a_row(std::size_t a_cells)
    {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        // The comparison is strict: 79 cells fit on an 80-column row, but 80 would fill it and
        // leave no cell for the cursor.
        return query_screen(info) && a_cells < static_cast<std::size_t>(info.dwSize.X);
    }

    void erase_row(COORD a_at)
    {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (query_screen(info)) {
            blank({ 0, a_at.Y }, static_cast<DWORD>(info.dwSize.X), info.wAttributes);
        }
    }

    void clear_screen()
    {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (!query_screen(info)) {
            return;
        }
        const COORD top{ info.srWindow.Left, info.srWindow.Top };
        // Bottom is inclusive, hence the + 1: rows 10 to 39 make 30.
        const auto rows = static_cast<DWORD>(info.srWindow.Bottom - info.srWindow.Top + 1);
        blank(top, rows * static_cast<DWORD>(info.dwSize.X), info.wAttributes);
    }
}
