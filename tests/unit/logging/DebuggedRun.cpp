/*
 * Starts a program with this process as its debugger and returns its exit code, debugger strings
 * and printed output. The calling thread runs the event loop and fills debugOutput and exitCode,
 * while a second thread fills output. The two write different members of the one result, so they
 * need no lock, and the join comes before the return.
 */
#include "DebuggedRun.h"

#include <thread>

#include <windows.h>

#include "ChildStart.h"

namespace logtests
{
    using testsupport::Handle;
}

namespace logtests
{
    namespace
    {

        // The string lies in the child's memory, so it must be copied before ContinueDebugEvent
        // lets the child run on. The length counts the terminating zero: "abc" arrives as 4 bytes
        // and comes back as 3 characters.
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
        Handle nul{ ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
            nullptr) };
        const auto child = testsupport::start_child(a_commandLine, a_workingDir, nul.value, DEBUG_ONLY_THIS_PROCESS);
        nul.reset();

        DebuggedResult result;
        // Reading must go on alongside the loop: a child stuck writing output that nobody takes
        // would never reach its exit event.
        std::thread reader([&] { result.output = testsupport::read_all(child.output.value, child.process.value); });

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
                result.debugOutput.push_back(read_string(child.process.value, event.u.DebugString));
                break;
            case EXCEPTION_DEBUG_EVENT:
                // The loader's breakpoint is ours to pass; every other exception is the program's to handle.
                if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
                    // DBG_CONTINUE here would dismiss the exception before the program's own
                    // handlers saw it.
                    status = DBG_EXCEPTION_NOT_HANDLED;
                }
                break;
            case EXIT_PROCESS_DEBUG_EVENT:
                result.exitCode = event.u.ExitProcess.dwExitCode;
                // The exit event has to be continued as well, or the process would not finish
                // ending and the wait below would hang; the flag puts the break after that call.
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
        ::WaitForSingleObject(child.process.value, INFINITE);
        return result;
    }
}
