#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace logtests
{
    struct DebuggedResult
    {
        unsigned long exitCode{ 0 };
        std::string output;                    // standard output and standard error, CR LF as it came
        std::vector<std::string> debugOutput;  // each OutputDebugString call, without its terminating zero
    };

    // Runs a command line to its end as its debugger, collecting its debugger output and what it printed.
    DebuggedResult run_debugged(const std::wstring& a_commandLine, const std::filesystem::path& a_workingDir);
}
