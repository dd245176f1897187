#include "common/Diagnostics.h"

#include <string>
#include <utility>
#include <vector>

#include <windows.h>

#include "common/FatalText.h"
#include "common/Log.h"
#include "common/WideText.h"

namespace SFSE
{
    namespace
    {
        // The innermost context of this thread; each one links to the one it was made inside.
        thread_local FatalContext* t_context = nullptr;

        HMODULE own_module() noexcept
        {
            HMODULE module = nullptr;
            ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                reinterpret_cast<LPCWSTR>(&own_module), &module);
            return module;
        }

        // The plug-in's own file name, whatever it is called on disk; empty when it cannot be had.
        std::wstring own_file_name()
        {
            std::vector<wchar_t> buffer(MAX_PATH);
            for (;;) {
                const auto length = ::GetModuleFileNameW(own_module(), buffer.data(),
                    static_cast<DWORD>(buffer.size()));
                if (length == 0) {
                    return {};
                }
                if (length < buffer.size()) {
                    return diagnostics::file_name_part(std::wstring_view(buffer.data(), length));
                }
                buffer.resize(buffer.size() * 2);
            }
        }
    }

    FatalContext::FatalContext(std::string a_line, common::source_location a_loc) noexcept :
        line_(std::move(a_line)), loc_(a_loc), outer_(t_context)
    {
        t_context = this;
    }

    FatalContext::~FatalContext() { t_context = outer_; }

    void report_fatal(std::string_view a_message, common::source_location a_loc) noexcept
    {
        try {
            std::vector<const FatalContext*> contexts;
            for (const auto* context = t_context; context; context = context->outer_) {
                contexts.push_back(context);
            }
            for (auto it = contexts.rbegin(); it != contexts.rend(); ++it) {
                spdlog::default_logger_raw()->log(log::to_source_loc((*it)->loc_), spdlog::level::err, (*it)->line_);
            }

            auto text = common::to_wide(diagnostics::make_fatal_box_text(a_loc.file_name(), a_loc.line(), a_message));
            if (text.empty()) {
                text = L"<character encoding error>";
            }
            const auto caption = own_file_name();

            spdlog::default_logger_raw()->log(log::to_source_loc(a_loc), spdlog::level::critical, a_message);

            ::MessageBoxW(nullptr, text.c_str(), caption.empty() ? nullptr : caption.c_str(), MB_OK);
        } catch (...) {
            // Even a report that could not be composed ends the process below.
        }
        ::TerminateProcess(::GetCurrentProcess(), 1);
        // TerminateProcess on the own process does not return; keep the promise if it ever did.
        for (;;) {
            ::Sleep(INFINITE);
        }
    }
}
