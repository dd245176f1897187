#include "ChildProcess.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <windows.h>

#include "ChildStart.h"

namespace testsupport
{

    namespace
    {
        // Children are started from several threads at once (two racing probes, say). Each one must inherit only
        // its own pipe ends: a write end of another child's pipe would keep that pipe open for as long as this
        // child lives. So handles are inheritable only inside this lock, and only while their child is created.
        std::mutex g_startLock;

        void set_inheritable(HANDLE a_handle, bool a_inherit)
        {
            ::SetHandleInformation(a_handle, HANDLE_FLAG_INHERIT, a_inherit ? HANDLE_FLAG_INHERIT : 0);
        }

        // Room for all a child prints between two looks, so it seldom waits for the reader.
        constexpr DWORD kPipeBytes = 1 << 16;

        constexpr int kStartAttempts = 3;
    }

    StartedChild start_child(const std::wstring& a_commandLine, const std::filesystem::path& a_workingDir,
        HANDLE a_input, DWORD a_flags)
    {
        Handle outRead, outWrite;
        if (!::CreatePipe(&outRead.value, &outWrite.value, nullptr, kPipeBytes)) {
            throw std::runtime_error("CreatePipe failed");
        }

        STARTUPINFOW si{};
        si.cb = sizeof(si);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = a_input;
        si.hStdOutput = outWrite.value;
        si.hStdError = outWrite.value;

        PROCESS_INFORMATION pi{};
        std::wstring commandLine = a_commandLine;
        const std::wstring dir = a_workingDir.empty() ? std::wstring{} : a_workingDir.wstring();
        BOOL started = FALSE;
        DWORD error = 0;
        {
            const std::lock_guard lock(g_startLock);
            set_inheritable(a_input, true);
            set_inheritable(outWrite.value, true);
            // Under load about one start in a thousand or two fails inside Wine with ERROR_INTERNAL_ERROR: the
            // new process died before its start-up was done, so none of its own code ran. Only that failure is
            // tried again, and the test's output says so.
            for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
                started = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, a_flags, nullptr,
                    dir.empty() ? nullptr : dir.c_str(), &si, &pi);
                error = ::GetLastError();
                if (started || error != ERROR_INTERNAL_ERROR || attempt == kStartAttempts) {
                    break;
                }
                std::fprintf(stderr,
                    "test support: a child's start failed inside Wine (error %lu), starting it again\n", error);
                commandLine = a_commandLine;
            }
            set_inheritable(a_input, false);
            outWrite.reset();
        }
        if (!started) {
            throw std::runtime_error("CreateProcessW failed: " + std::to_string(error));
        }
        return StartedChild{ Handle{ pi.hProcess }, Handle{ pi.hThread },
            Handle{ std::exchange(outRead.value, nullptr) } };
    }

    std::string read_all(HANDLE a_pipe, HANDLE a_process)
    {
        std::string text;
        char buffer[4096];
        bool ended = false;
        for (;;) {
            DWORD available = 0;
            if (!::PeekNamedPipe(a_pipe, nullptr, 0, nullptr, &available, nullptr)) {
                break;  // every write end is closed and everything is read
            }
            if (available > 0) {
                DWORD read = 0;
                if (!::ReadFile(a_pipe, buffer, std::min<DWORD>(available, sizeof(buffer)), &read, nullptr) ||
                    read == 0) {
                    break;
                }
                text.append(buffer, read);
                continue;
            }
            // The pipe is empty. Once the child has ended it holds all the child wrote: a process the child
            // started may keep a copy of the write end for much longer (Wine's explorer.exe, started by the first
            // window of a wineserver, inherits the standard error of the process that needed it and stays until
            // the last window user of the wineserver, this program among them, has gone).
            if (ended) {
                break;
            }
            ended = ::WaitForSingleObject(a_process, 10) == WAIT_OBJECT_0;
        }
        return text;
    }

    ChildResult run_child(const std::wstring& a_commandLine, const std::filesystem::path& a_workingDir,
        const std::string& a_input)
    {
        Handle inRead, inWrite;
        if (!::CreatePipe(&inRead.value, &inWrite.value, nullptr, kPipeBytes)) {
            throw std::runtime_error("CreatePipe failed");
        }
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
        result.output = read_all(child.output.value, child.process.value);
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
