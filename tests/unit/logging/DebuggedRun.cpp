#include "DebuggedRun.h"

#include <stdexcept>
#include <thread>

#include <windows.h>

#include "Handle.h"

namespace logtests
{
    using testsupport::Handle;
}

namespace logtests
{
    namespace
    {

        std::string read_string(HANDLE a_process, const OUTPUT_DEBUG_STRING_INFO& a_info)
        {
            if (a_info.fUnicode || a_info.nDebugStringLength == 0) {
                return "<wide debug string>";
            }
            std::string text(a_info.nDebugStringLength, '\0');
            SIZE_T read = 0;
            if (!::ReadProcessMemory(a_process, a_info.lpDebugStringData, text.data(), text.size(), &read)) {
                return "<unreadable debug string>";
            }
            text.resize(read);
            if (!text.empty() && text.back() == '\0') {
                text.pop_back();
            }
            return text;
        }
    }

    DebuggedResult run_debugged(const std::wstring& a_commandLine, const std::filesystem::path& a_workingDir)
    {
        SECURITY_ATTRIBUTES sa{ sizeof(sa), nullptr, TRUE };
        Handle outRead, outWrite, nul;
        if (!::CreatePipe(&outRead.value, &outWrite.value, &sa, 0)) {
            throw std::runtime_error("CreatePipe failed");
        }
        ::SetHandleInformation(outRead.value, HANDLE_FLAG_INHERIT, 0);
        nul.value = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
            nullptr);

        STARTUPINFOW si{};
        si.cb = sizeof(si);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = nul.value;
        si.hStdOutput = outWrite.value;
        si.hStdError = outWrite.value;
        PROCESS_INFORMATION pi{};
        std::wstring commandLine = a_commandLine;
        const auto dir = a_workingDir.wstring();
        if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, DEBUG_ONLY_THIS_PROCESS, nullptr,
                dir.c_str(), &si, &pi)) {
            throw std::runtime_error("CreateProcessW failed: " + std::to_string(::GetLastError()));
        }
        Handle process, thread;
        process.value = pi.hProcess;
        thread.value = pi.hThread;
        outWrite.reset();
        nul.reset();

        DebuggedResult result;
        std::thread reader([&] {
            char buffer[4096];
            DWORD read = 0;
            while (::ReadFile(outRead.value, buffer, sizeof(buffer), &read, nullptr) && read > 0) {
                result.output.append(buffer, read);
            }
        });

        // Debug events go to the thread that started the process: this one.
        for (;;) {
            DEBUG_EVENT event{};
            if (!::WaitForDebugEvent(&event, INFINITE)) {
                break;
            }
            DWORD status = DBG_CONTINUE;
            bool done = false;
            switch (event.dwDebugEventCode) {
            case CREATE_PROCESS_DEBUG_EVENT:
                if (event.u.CreateProcessInfo.hFile) {
                    ::CloseHandle(event.u.CreateProcessInfo.hFile);
                }
                break;
            case LOAD_DLL_DEBUG_EVENT:
                if (event.u.LoadDll.hFile) {
                    ::CloseHandle(event.u.LoadDll.hFile);
                }
                break;
            case OUTPUT_DEBUG_STRING_EVENT:
                result.debugOutput.push_back(read_string(process.value, event.u.DebugString));
                break;
            case EXCEPTION_DEBUG_EVENT:
                // The loader's breakpoint is ours to pass; every other exception is the program's to handle.
                if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
                    status = DBG_EXCEPTION_NOT_HANDLED;
                }
                break;
            case EXIT_PROCESS_DEBUG_EVENT:
                result.exitCode = event.u.ExitProcess.dwExitCode;
                done = true;
                break;
            default:
                break;
            }
            ::ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
            if (done) {
                break;
            }
        }
        reader.join();
        ::WaitForSingleObject(process.value, INFINITE);
        return result;
    }
}
