/*
 * Lets the plug-in's load function in main.cpp call the checks defined in the sources beside it.
 */
#pragma once

#include <cstdint>

namespace Compat
{
    void LogTheGame();
    std::uintptr_t GetReferencedObjectAddress();
    void ReadALibrary();
    void BranchAway();
    void CheckTheLog();
}
