#pragma once

#include <filesystem>
#include <string>

#include <windows.h>

#include "Handle.h"

namespace testsupport
{
    // A started child whose standard output and standard error share one pipe. The child's ends are closed
    // on this side, so reading `output` ends when the child's last copy of it closes.
    struct StartedChild
    {
        Handle process;
        Handle thread;
        Handle output;
    };

    // Starts a_commandLine in a_workingDir (empty: this process's) with CreateProcessW's a_flags and the
    // inheritable a_input as its standard input. Throws std::runtime_error when it cannot.
    StartedChild start_child(const std::wstring& a_commandLine, const std::filesystem::path& a_workingDir,
        HANDLE a_input, DWORD a_flags);

    // Everything read from a_pipe up to its end.
    std::string read_all(HANDLE a_pipe);
}
