#include "common/Log.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <shlobj.h>
#include <sys/stat.h>

#include <spdlog/details/os.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/msvc_sink.h>

#include "common/Path.h"
#include "common/WideText.h"

// A log line's own format and arguments, written where spdlog formats the line.
template <>
struct fmt::formatter<common::log::detail::formatted_args>
{
    constexpr auto parse(fmt::format_parse_context& a_ctx) { return a_ctx.begin(); }

    auto format(const common::log::detail::formatted_args& a_line, fmt::format_context& a_ctx) const
    {
        return fmt::vformat_to(a_ctx.out(), a_line.format, a_line.args);
    }
};

namespace common::log
{
    namespace
    {
        // spdlog 1.10's debugger sink sends every line whether or not a debugger listens; only send when one does.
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

        // spdlog's basic file sink, truncating, with one open of the file where it makes two (one that
        // truncates and is closed, one that appends) and each open or close is a call into the system, under
        // Wine one to its server. Same file, same mode (binary, appending, shared), same folder creation and
        // retries, same errors; each line is written when it is logged and reaches the system on every flush.
        template <class Mutex>
        class log_file_sink final : public spdlog::sinks::base_sink<Mutex>
        {
        public:
            explicit log_file_sink(const spdlog::filename_t& a_path) : path_(a_path)
            {
                namespace os = spdlog::details::os;
                for (int tries = 0; tries < kOpenTries; ++tries) {
                    os::create_dir(os::dir_name(path_));
                    if (open()) {
                        return;
                    }
                }
                spdlog::throw_spdlog_ex("Failed opening file " + os::filename_to_str(path_) + " for writing", errno);
            }
            log_file_sink(const log_file_sink&) = delete;
            log_file_sink& operator=(const log_file_sink&) = delete;
            ~log_file_sink() override { std::fclose(file_); }

        protected:
            void sink_it_(const spdlog::details::log_msg& a_msg) override
            {
                spdlog::memory_buf_t formatted;
                this->formatter_->format(a_msg, formatted);
                if (std::fwrite(formatted.data(), 1, formatted.size(), file_) != formatted.size()) {
                    spdlog::throw_spdlog_ex("Failed writing to file " + spdlog::details::os::filename_to_str(path_),
                        errno);
                }
            }

            void flush_() override
            {
                if (std::fflush(file_) != 0) {
                    spdlog::throw_spdlog_ex("Failed flush to file " + spdlog::details::os::filename_to_str(path_),
                        errno);
                }
            }

        private:
            // spdlog's count; like it, a failed truncation is tried again at once.
            static constexpr int kOpenTries = 5;

            // What _wfsopen(path, "wb") and then _wfsopen(path, "ab") leave open, in one open: the runtime's
            // own flags for those modes, truncation and appending together.
            bool open()
            {
#ifdef _MSC_VER
#    pragma warning(suppress : 4996)  // errno as _wfsopen sets it, for the error's text
#endif
                const int fd = ::_wsopen(path_.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_APPEND | _O_BINARY,
                    _SH_DENYNO, _S_IREAD | _S_IWRITE);
                if (fd == -1) {
                    return false;
                }
                file_ = ::_wfdopen(fd, L"ab");
                if (!file_) {
                    const int error = errno;
                    ::_close(fd);
                    errno = error;
                    return false;
                }
                return true;
            }

            spdlog::filename_t path_;
            std::FILE* file_{ nullptr };
        };
        using log_file_sink_mt = log_file_sink<std::mutex>;

        // The plug-in's name is taken in the code page the file APIs use, as the host's narrow paths are.
        UINT file_api_codepage() noexcept { return ::AreFileApisANSI() ? CP_ACP : CP_OEMCP; }

        struct co_task_mem_deleter
        {
            void operator()(wchar_t* a_ptr) const noexcept { ::CoTaskMemFree(a_ptr); }
        };

        // The file sink, or null when the file cannot be created (a read-only folder, a folder in the file's
        // place). That must not stop the game, so the failure is reported on the logger in place and the
        // caller goes on without the file.
        spdlog::sink_ptr make_file_sink(const std::wstring& a_path)
        {
            try {
                // The UTF-16 path is opened as it is, so a user folder outside the ANSI code page works too.
                return std::make_shared<log_file_sink_mt>(a_path);
            } catch (const std::exception& e) {
                error("failed to open log file: {}", e.what());
            }
            return nullptr;
        }

        constexpr auto kPattern = "[%T.%e] [%=5t] [%L] %v";
    }

    std::optional<std::wstring> log_folder()
    {
        wchar_t* raw = nullptr;
        const auto result = ::SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_DEFAULT, nullptr, &raw);
        // Owns the returned path on every way out, the failure included.
        const std::unique_ptr<wchar_t, co_task_mem_deleter> owner{ raw };
        if (result != S_OK || !raw) {
            error("failed to get known folder path");
            return std::nullopt;
        }
        return common::join_path(raw, L"My Games\\Starfield\\SFSE\\Logs");
    }

    void setup(std::string_view a_name) noexcept
    {
        try {
            const auto directory = log_folder();
            if (!directory) {
                return;
            }
            const auto path = common::join_path(*directory, common::to_wide(a_name, file_api_codepage()) + L".log");

            std::vector<spdlog::sink_ptr> sinks;
            if (auto file = make_file_sink(path)) {
                sinks.push_back(std::move(file));
            }
            sinks.push_back(std::make_shared<debugger_sink_mt>());

            auto logger = std::make_shared<spdlog::logger>("global", sinks.begin(), sinks.end());
            logger->set_level(spdlog::level::info);
            logger->flush_on(spdlog::level::info);
            // Level and flush level first; the pattern only after the logger is registered, as spdlog hands
            // a new pattern to the loggers registered at that moment.
            spdlog::set_default_logger(std::move(logger));
            spdlog::set_pattern(kPattern);
        } catch (const std::exception& e) {
            error("log set-up failed: {}", e.what());
        } catch (...) {
            error("log set-up failed");
        }
    }

    void detail::log_line(const spdlog::source_loc& a_loc, spdlog::level::level_enum a_level,
        const formatted_args& a_line)
    {
        spdlog::default_logger_raw()->log(a_loc, a_level, "{}", a_line);
    }
}
