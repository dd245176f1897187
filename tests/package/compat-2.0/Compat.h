#pragma once

#include <cstdint>

namespace Compat
{
    void LogTheGame();
    std::uintptr_t GetReferencedObjectAddress();
    void BranchAway();
    void CheckTheLog();
}
