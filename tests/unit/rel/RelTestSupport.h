#pragma once

#include <filesystem>
#include <string>

#include "ChildProcess.h"

namespace reltest
{
    // A fresh, empty folder under the temporary folder, removed with the object.
    class TempFolder
    {
    public:
        explicit TempFolder(const std::wstring& a_name);
        TempFolder(const TempFolder&) = delete;
        TempFolder& operator=(const TempFolder&) = delete;
        ~TempFolder();

        [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    private:
        std::filesystem::path path_;
    };

    // One of the probe programs (rel_probe, rel_probe_noversion, ...) as built.
    std::filesystem::path probe(const std::string& a_name);

    // Runs a probe with arguments in a_workingDir.
    testsupport::ChildResult run_probe(const std::filesystem::path& a_exe, const std::wstring& a_arguments,
        const std::filesystem::path& a_workingDir);

    // The line a fatal report leaves in the probe's output: "[critical] " + message + line end.
    std::string critical(const std::string& a_message);

    std::string utf8(const std::filesystem::path& a_path);
}
