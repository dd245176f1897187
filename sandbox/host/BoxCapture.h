#pragma once

#include <windows.h>

// Replaces a loaded plug-in's MessageBoxW import, so a test sees the fatal report's caption and text and a
// player sees the box even where no window can open. The plug-in itself is not changed on disk and has no
// test hook.
namespace sandbox
{
    enum class BoxShow
    {
        kPrinted,          // print the box instead of showing it
        kWindowOrPrinted,  // show it as a window; print it when no window can open (no display)
    };

    // Returns false when the module imports no MessageBoxW from USER32.
    bool capture_message_boxes(HMODULE a_module, BoxShow a_show);
}
