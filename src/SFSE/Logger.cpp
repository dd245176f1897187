#include "SFSE/Logger.h"

#include <memory>
#include <string>

#include <windows.h>
#include <shlobj.h>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/msvc_sink.h>

#include "SFSE/API.h"

namespace SFSE::log
{
    namespace
    {
        // spdlog 1.10's debugger sink writes whether or not a debugger listens; only send when one does.
        template <class Mutex>
        class debugger_sink final : public spdlog::sinks::msvc_sink<Mutex>
        {
        protected:
            void sink_it_(const spdlog::details::log_msg& a_msg) override
            {
                if (::IsDebuggerPresent()) {
                    spdlog::sinks::msvc_sink<Mutex>::sink_it_(a_msg);
                }
            }
        };
        using debugger_sink_mt = debugger_sink<std::mutex>;

        struct co_task_mem_deleter
        {
            void operator()(wchar_t* a_ptr) const noexcept { ::CoTaskMemFree(a_ptr); }
        };

        // The plug-in's name is taken in the code page the file APIs use, as the host's narrow paths are.
        std::wstring file_api_to_wide(std::string_view a_text)
        {
            if (a_text.empty()) {
                return {};
            }
            const UINT codepage = ::AreFileApisANSI() ? CP_ACP : CP_OEMCP;
            const auto length = ::MultiByteToWideChar(codepage, 0, a_text.data(), static_cast<int>(a_text.size()),
                nullptr, 0);
            if (length <= 0) {
                return {};
            }
            std::wstring wide(static_cast<std::size_t>(length), L'\0');
            ::MultiByteToWideChar(codepage, 0, a_text.data(), static_cast<int>(a_text.size()), wide.data(), length);
            return wide;
        }

        constexpr auto kPattern = "[%T.%e] [%=5t] [%L] %v";
    }

    std::optional<std::filesystem::path> log_directory()
    {
        wchar_t* raw = nullptr;
        const auto result = ::SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_DEFAULT, nullptr, &raw);
        const std::unique_ptr<wchar_t, co_task_mem_deleter> owner{ raw };
        if (result != S_OK || !raw) {
            error("failed to get known folder path");
            return std::nullopt;
        }
        return std::filesystem::path(raw) / L"My Games\\Starfield\\SFSE\\Logs";
    }

    void setup()
    {
        try {
            const auto directory = log_directory();
            if (!directory) {
                return;
            }
            const auto path = *directory / (file_api_to_wide(GetPluginName()) + L".log");

            std::vector<spdlog::sink_ptr> sinks;
            try {
                // The file sink takes the UTF-16 path, so a user folder outside the ANSI code page works too.
                sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(path.wstring(), true));
            } catch (const std::exception& e) {
                // No file (read-only folder, a folder in the file's place): go on with the debugger sink only.
                spdlog::default_logger_raw()->log(spdlog::level::err, "failed to open log file: {}", e.what());
            }
            sinks.push_back(std::make_shared<debugger_sink_mt>());

            auto logger = std::make_shared<spdlog::logger>("global", sinks.begin(), sinks.end());
            logger->set_level(spdlog::level::info);
            logger->flush_on(spdlog::level::info);
            spdlog::set_default_logger(std::move(logger));
            spdlog::set_pattern(kPattern);
        } catch (const std::exception& e) {
            spdlog::default_logger_raw()->log(spdlog::level::err, "log set-up failed: {}", e.what());
        }
    }
}
