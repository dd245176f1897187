#include "ChildProcess.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <windows.h>

#include "ChildStart.h"

namespace testsupport
{

    StartedChild start_child(const std::wstring& a_commandLine, const std::filesystem::path& a_workingDir,
        HANDLE a_input, DWORD a_flags)
    {
        SECURITY_ATTRIBUTES sa{ sizeof(sa), nullptr, TRUE };
        Handle outRead, outWrite;
        if (!::CreatePipe(&outRead.value, &outWrite.value, &sa, 0)) {
            throw std::runtime_error("CreatePipe failed");
        }
        ::SetHandleInformation(outRead.value, HANDLE_FLAG_INHERIT, 0);

        STARTUPINFOW si{};
        si.cb = sizeof(si);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = a_input;
        si.hStdOutput = outWrite.value;
        si.hStdError = outWrite.value;

        PROCESS_INFORMATION pi{};
        std::wstring commandLine = a_commandLine;
        const std::wstring dir = a_workingDir.empty() ? std::wstring{} : a_workingDir.wstring();
        if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, a_flags, nullptr,
                dir.empty() ? nullptr : dir.c_str(), &si, &pi)) {
            throw std::runtime_error("CreateProcessW failed: " + std::to_string(::GetLastError()));
        }
        return StartedChild{ Handle{ pi.hProcess }, Handle{ pi.hThread },
            Handle{ std::exchange(outRead.value, nullptr) } };
    }

    std::string read_all(HANDLE a_pipe)
    {
        std::string text;
        char buffer[4096];
        DWORD read = 0;
        while (::ReadFile(a_pipe, buffer, sizeof(buffer), &read, nullptr) && read > 0) {
            text.append(buffer, read);
        }
        return text;
    }

    ChildResult run_child(const std::wstring& a_commandLine, const std::filesystem::path& a_workingDir,
        const std::string& a_input)
    {
        SECURITY_ATTRIBUTES sa{ sizeof(sa), nullptr, TRUE };
        Handle inRead, inWrite;
        if (!::CreatePipe(&inRead.value, &inWrite.value, &sa, 0)) {
            throw std::runtime_error("CreatePipe failed");
        }
        ::SetHandleInformation(inWrite.value, HANDLE_FLAG_INHERIT, 0);
        const auto child = start_child(a_commandLine, a_workingDir, inRead.value, 0);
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
        result.output = read_all(child.output.value);
        feeder.join();
        // Windows programs end lines with CR LF; tests compare against plain line feeds.
        std::string::size_type at = 0;
        while ((at = result.output.find("\r\n", at)) != std::string::npos) {
            result.output.erase(at, 1);
        }
        ::WaitForSingleObject(child.process.value, INFINITE);
        ::GetExitCodeProcess(child.process.value, &result.exitCode);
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
