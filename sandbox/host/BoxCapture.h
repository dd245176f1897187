#pragma once

#include <windows.h>

// Replaces a loaded plug-in's MessageBoxW import with one that prints the box instead of showing it, so a test
// sees the fatal report's caption and text. The plug-in itself is not changed on disk and has no test hook.
namespace sandbox
{
    // Returns false when the module imports no MessageBoxW from USER32.
    bool capture_message_boxes(HMODULE a_module);
}
