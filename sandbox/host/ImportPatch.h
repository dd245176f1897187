#pragma once

#include <windows.h>

// Points one import of a loaded module at a replacement, so the sandbox can stand in for a piece of the system
// (the Documents folder, say) without the plug-in carrying any test hook. The file on disk is not touched.
namespace sandbox
{
    // Returns the function the slot held before, or null when the module imports no a_function from a_dll
    // (matched without regard to case) or the slot could not be written.
    void* write_import(HMODULE a_module, const char* a_dll, const char* a_function, void* a_replacement);
}
