#pragma once

#include <filesystem>
#include <string>

#include <windows.h>

#include "Handle.h"

namespace testsupport
{
    // A started child whose standard output and standard error share one pipe. The child's end is closed on
    // this side.
    struct StartedChild
    {
        Handle process;
        Handle thread;
        Handle output;
    };

    // Starts a_commandLine in a_workingDir (empty: this process's) with CreateProcessW's a_flags and a_input as
    // its standard input; the child inherits a_input and its output pipe, nothing else of this process's.
    // Throws std::runtime_error when it cannot.
    StartedChild start_child(const std::wstring& a_commandLine, const std::filesystem::path& a_workingDir,
        HANDLE a_input, DWORD a_flags);

    // Everything a_process wrote to a_pipe: read until the process has ended and the pipe is empty, not until
    // the last copy of the write end closes (a process it started may hold one).
    std::string read_all(HANDLE a_pipe, HANDLE a_process);
}
