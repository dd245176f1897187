#include "common/Diagnostics.h"

#include <atomic>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>

#include "common/FatalText.h"
#include "common/Log.h"
#include "common/Path.h"
#include "common/WideText.h"

namespace SFSE
{
    namespace
    {
        // The innermost context of each thread; each one links to the one it was made inside. Kept in a TLS
        // slot of the system's: MinGW's thread_local would start its thread library's per-thread keys on the
        // first context of every plug-in load (about 0.1 ms under Wine). Without a free slot, a thread_local.
        class context_slot
        {
        public:
            context_slot() noexcept : index_(::TlsAlloc()) {}
            context_slot(const context_slot&) = delete;
            context_slot& operator=(const context_slot&) = delete;
            ~context_slot()
            {
                if (index_ != TLS_OUT_OF_INDEXES) {
                    ::TlsFree(index_);
                }
            }

            [[nodiscard]] FatalContext* get() const noexcept
            {
                if (index_ == TLS_OUT_OF_INDEXES) {
                    return t_fallback;
                }
                const auto error = ::GetLastError();  // TlsGetValue clears it; a caller may still want it
                auto* context = static_cast<FatalContext*>(::TlsGetValue(index_));
                ::SetLastError(error);
                return context;
            }

            void set(FatalContext* a_context) const noexcept
            {
                if (index_ == TLS_OUT_OF_INDEXES) {
                    t_fallback = a_context;
                } else {
                    ::TlsSetValue(index_, a_context);
                }
            }

        private:
            static thread_local FatalContext* t_fallback;
            DWORD index_;
        };

        thread_local FatalContext* context_slot::t_fallback = nullptr;

        // Made on first use, so that a context made by another file's static initialiser finds it ready.
        const context_slot& innermost_context()
        {
            static const context_slot slot;
            return slot;
        }

        HMODULE own_module() noexcept
        {
            HMODULE module = nullptr;
            ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                reinterpret_cast<LPCWSTR>(&own_module), &module);
            return module;
        }

        // The plug-in's own file name, whatever it is called on disk; empty when it cannot be had.
        std::wstring own_file_name() { return diagnostics::file_name_part(common::module_path(own_module())); }

        [[noreturn]] void end_process() noexcept
        {
            ::TerminateProcess(::GetCurrentProcess(), 1);
            // TerminateProcess on the own process does not return; keep the promise if it ever did.
            for (;;) {
                ::Sleep(INFINITE);
            }
        }

        // The thread whose report is under way, 0 before the first. That report ends the process; any other
        // reports nothing, so the player gets one box and the log one critical line, the first failure's.
        constinit std::atomic<DWORD> g_reporter{ 0 };

        // Whether this thread's report goes ahead. Another thread's report under way ends the process: this
        // one waits for that. A report raised on the reporting thread itself, while it reports (a sink that
        // fails fatally, say), cannot wait for its own report: the process ends at once.
        bool first_report() noexcept
        {
            const auto self = ::GetCurrentThreadId();
            auto reporter = DWORD{ 0 };
            if (g_reporter.compare_exchange_strong(reporter, self)) {
                return true;
            }
            if (reporter != self) {
                for (;;) {
                    ::Sleep(INFINITE);
                }
            }
            return false;
        }

        // The exception in flight as std::terminate found it, and its message.
        diagnostics::terminate_cause current_cause(std::string& a_what) noexcept
        {
            const auto current = std::current_exception();
            if (!current) {
                return diagnostics::terminate_cause::no_exception;
            }
            try {
                std::rethrow_exception(current);
            } catch (const std::exception& e) {
                try {
                    a_what = e.what();
                } catch (...) {
                    // no room for the message: the report still names the plug-in
                }
                return diagnostics::terminate_cause::exception;
            } catch (...) {
            }
            return diagnostics::terminate_cause::other_exception;
        }
    }

    void report_terminate() noexcept
    {
        std::string what;
        const auto cause = current_cause(what);
        std::string text;
        try {
            text = diagnostics::make_terminate_text(common::to_utf8(own_file_name()), cause, what);
        } catch (...) {
            // the report goes on with no message rather than not at all
        }
        report_fatal(text);
    }

    FatalContext::FatalContext(std::string a_line, common::source_location a_loc) noexcept :
        line_(std::move(a_line)), loc_(a_loc), outer_(innermost_context().get())
    {
        innermost_context().set(this);
    }

    FatalContext::~FatalContext() { innermost_context().set(outer_); }

    void report_fatal(std::string_view a_message, common::source_location a_loc) noexcept
    {
        if (!first_report()) {
            end_process();
        }
        try {
            std::vector<const FatalContext*> contexts;
            for (const auto* context = innermost_context().get(); context; context = context->outer_) {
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
        end_process();
    }
}

#if defined(__GLIBCXX__)
// The C++ library's default terminate handler, which std::terminate calls unless a program sets another:
// defined here, it ends in the fatal report, so a player learns which plug-in stopped and why, where the
// library's own would print to a console that the game does not have and abort. Being the default also keeps
// the library's handler, and the symbol demangler that it alone needs (about 46 KB), out of every module linked
// with the framework.
namespace __gnu_cxx
{
    void __verbose_terminate_handler() { SFSE::report_terminate(); }
}
#endif
