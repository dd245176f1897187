/*
 * Diverts a loaded module's MessageBoxW import to one of two functions with the same signature.
 * One prints the box between marker lines, the other tries a real window first and falls back on
 * the first.
 */
#include "BoxCapture.h"

#include "ImportPatch.h"
#include "Output.h"

namespace sandbox
{
    namespace
    {
        int WINAPI printed_message_box(HWND, LPCWSTR a_text, LPCWSTR a_caption, UINT a_type)
        {
            out("box caption: {}", a_caption ? to_utf8(a_caption) : std::string("<default>"));
            out("box style: {}", a_type);
            out("box text begin");
            write_out(to_utf8(a_text ? a_text : L"") + "\n");
            out("box text end");
            // Answers as if OK had been pressed, whatever buttons a_type asks for, so the caller
            // carries on without waiting.
            return IDOK;
        }

        int WINAPI window_or_printed_message_box(HWND a_owner, LPCWSTR a_text, LPCWSTR a_caption, UINT a_type)
        {
            const auto answer = ::MessageBoxW(a_owner, a_text, a_caption, a_type);
            // MessageBoxW returns 0 when it fails, while the button IDs are positive.
            if (answer > 0) {
                return answer;
            }
            out("the box could not open as a window ({}); here is what it says", describe_error(::GetLastError()));
            return printed_message_box(a_owner, a_text, a_caption, a_type);
        }
    }

    bool capture_message_boxes(HMODULE a_module, BoxShow a_show)
    {
        auto* stand_in = a_show == BoxShow::kPrinted ? &printed_message_box : &window_or_printed_message_box;
        return write_import(a_module, "USER32.dll", "MessageBoxW", reinterpret_cast<void*>(stand_in)) != nullptr;
    }
}
