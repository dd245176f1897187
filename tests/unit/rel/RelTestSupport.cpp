/*
 * Support code for the address library tests: a temporary folder tied to an object's lifetime, a
 * way to start probe programs, and the text forms their output is compared with.
 */
#include "RelTestSupport.h"

#include <windows.h>

#include "World.h"

namespace reltest
{
    TempFolder::TempFolder(const std::wstring& a_name)
    {
        // The process ID keeps test programs running at once apart; within one process, a_name
        // must differ for each live folder.
        path_ = std::filesystem::temp_directory_path() /
                (L"quillfern-rel-" + a_name + L"-" + std::to_wstring(::GetCurrentProcessId()));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }

    TempFolder::~TempFolder()
    {
        std::error_code ec;
        // The error_code overload doesn't throw on a filesystem error; an exception leaving a
        // destructor would end the test program.
        std::filesystem::remove_all(path_, ec);
    }

    std::filesystem::path probe(const std::string& a_name)
    {
        return testsupport::from_build_path(QUILLFERN_PROBE_DIR) / (a_name + ".exe");
    }

    testsupport::ChildResult run_probe(const std::filesystem::path& a_exe, const std::wstring& a_arguments,
        const std::filesystem::path& a_workingDir)
    {
        return testsupport::run_child(L"\"" + a_exe.wstring() + L"\" " + a_arguments, a_workingDir);
    }

    std::string critical(const std::string& a_message) { return "[critical] " + a_message + "\n"; }

    std::string utf8(const std::filesystem::path& a_path)
    {
        const auto u8 = a_path.u8string();
        return std::string(u8.begin(), u8.end());
    }
}
