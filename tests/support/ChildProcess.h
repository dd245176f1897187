#pragma once

#include <filesystem>
#include <string>

namespace testsupport
{
    struct ChildResult
    {
        unsigned long exitCode{ 0 };
        std::string output;  // standard output and standard error, interleaved as written, CR LF as LF
    };

    // Runs a command line to its end in a_workingDir and collects what it printed.
    // a_input is written to its standard input, which is then closed.
    ChildResult run_child(const std::wstring& a_commandLine, const std::filesystem::path& a_workingDir = {},
        const std::string& a_input = {});

    // The folder of the running test program.
    std::filesystem::path own_directory();

    // Reads a whole file; empty when it does not exist.
    std::string read_file(const std::filesystem::path& a_path);
}
