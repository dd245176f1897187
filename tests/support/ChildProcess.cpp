#include "ChildProcess.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <windows.h>

#include "Handle.h"

namespace testsupport
{

    ChildResult run_child(const std::wstring& a_commandLine, const std::filesystem::path& a_workingDir,
        const std::string& a_input)
    {
        SECURITY_ATTRIBUTES sa{ sizeof(sa), nullptr, TRUE };
        Handle outRead, outWrite, inRead, inWrite;
        if (!::CreatePipe(&outRead.value, &outWrite.value, &sa, 0) ||
            !::CreatePipe(&inRead.value, &inWrite.value, &sa, 0)) {
            throw std::runtime_error("CreatePipe failed");
        }
        ::SetHandleInformation(outRead.value, HANDLE_FLAG_INHERIT, 0);
        ::SetHandleInformation(inWrite.value, HANDLE_FLAG_INHERIT, 0);

        STARTUPINFOW si{};
        si.cb = sizeof(si);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = inRead.value;
        si.hStdOutput = outWrite.value;
        si.hStdError = outWrite.value;

        PROCESS_INFORMATION pi{};
        std::wstring commandLine = a_commandLine;
        const std::wstring dir = a_workingDir.empty() ? std::wstring{} : a_workingDir.wstring();
        if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                dir.empty() ? nullptr : dir.c_str(), &si, &pi)) {
            throw std::runtime_error("CreateProcessW failed: " + std::to_string(::GetLastError()));
        }
        Handle process{ pi.hProcess };
        Handle thread{ pi.hThread };
        outWrite.reset();
        inRead.reset();

        // Feed the input on its own thread so a child that prints a lot before reading cannot block us.
        std::thread feeder([&] {
            DWORD written = 0;
            std::size_t offset = 0;
            while (offset < a_input.size() &&
                   ::WriteFile(inWrite.value, a_input.data() + offset, static_cast<DWORD>(a_input.size() - offset),
                       &written, nullptr) &&
                   written > 0) {
                offset += written;
            }
            inWrite.reset();
        });

        ChildResult result;
        char buffer[4096];
        DWORD read = 0;
        while (::ReadFile(outRead.value, buffer, sizeof(buffer), &read, nullptr) && read > 0) {
            result.output.append(buffer, read);
        }
        feeder.join();
        // Windows programs end lines with CR LF; tests compare against plain line feeds.
        std::string::size_type at = 0;
        while ((at = result.output.find("\r\n", at)) != std::string::npos) {
            result.output.erase(at, 1);
        }
        ::WaitForSingleObject(process.value, INFINITE);
        ::GetExitCodeProcess(process.value, &result.exitCode);
        return result;
    }

    std::filesystem::path own_directory()
    {
        std::vector<wchar_t> buffer(32768);
        const auto length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        return std::filesystem::path(std::wstring(buffer.data(), length)).parent_path();
    }

    std::string read_file(const std::filesystem::path& a_path)
    {
        std::ifstream in(a_path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
}
