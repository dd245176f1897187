// StarfieldSandbox.exe: a stand-in for the game with the script extender, for running Quillfern under Wine.
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <windows.h>
#include <shellapi.h>

#include "AddressLibrary.h"
#include "Console.h"
#include "Documents.h"
#include "Extender.h"
#include "ExtraBlocks.h"
#include "GameView.h"
#include "LineReader.h"
#include "Options.h"
#include "Output.h"
#include "PluginLoader.h"

namespace
{
    // The shell's status for a program ended by Ctrl+C.
    constexpr int kInterruptedStatus = 130;

    class ScriptFile
    {
    public:
        explicit ScriptFile(const std::filesystem::path& a_path) :
            handle_(::CreateFileW(a_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                FILE_ATTRIBUTE_NORMAL, nullptr)),
            error_(handle_ == INVALID_HANDLE_VALUE ? ::GetLastError() : 0)
        {}
        ScriptFile(const ScriptFile&) = delete;
        ScriptFile& operator=(const ScriptFile&) = delete;
        ~ScriptFile()
        {
            if (handle_ != INVALID_HANDLE_VALUE) {
                ::CloseHandle(handle_);
            }
        }

        [[nodiscard]] HANDLE handle() const { return handle_; }
        [[nodiscard]] DWORD error() const { return error_; }

    private:
        HANDLE handle_;
        DWORD error_;
    };

    int run_console(HANDLE a_input, sandbox::Extender& a_extender, const std::vector<sandbox::LoadedPlugin>& a_plugins)
    {
        sandbox::LineReader reader(a_input);
        if (reader.terminal()) {
            // Console output goes out as UTF-16; the code pages are for what the plug-ins print.
            ::SetConsoleOutputCP(CP_UTF8);
            ::SetConsoleCP(CP_UTF8);
        }
        const auto ending = sandbox::Console(a_extender, a_plugins).run(reader);
        return ending == sandbox::Console::Ending::kInterrupted ? kInterruptedStatus : 0;
    }

    bool is_folder(const std::filesystem::path& a_path)
    {
        std::error_code ec;
        return std::filesystem::is_directory(a_path, ec);
    }

    // Under Wine a window needs an X display, and Wine hands the Linux environment on.
    bool display_missing()
    {
        const auto ntdll = ::GetModuleHandleW(L"ntdll.dll");
        const bool wine = ntdll && ::GetProcAddress(ntdll, "wine_get_version");
        return wine && ::GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) <= 1;
    }

    // An environment variable as UTF-8; empty when it is not set.
    std::string read_environment(const wchar_t* a_name)
    {
        const auto size = ::GetEnvironmentVariableW(a_name, nullptr, 0);
        if (size <= 1) {
            return {};
        }
        std::wstring value(size, L'\0');
        value.resize(::GetEnvironmentVariableW(a_name, value.data(), size));
        return sandbox::to_utf8(value.c_str());
    }

    // A plug-in that crashes the game is named, with the place and the kind of the fault, before the process
    // ends with the exception's code as its status: a test then shows why instead of a bare status.
    LONG WINAPI report_crash(EXCEPTION_POINTERS* a_info)
    {
        const auto& record = *a_info->ExceptionRecord;
        const auto address = reinterpret_cast<std::uintptr_t>(record.ExceptionAddress);
        std::string where = "outside every module";
        HMODULE module = nullptr;
        if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                reinterpret_cast<LPCWSTR>(record.ExceptionAddress), &module)) {
            std::wstring path(MAX_PATH, L'\0');
            path.resize(::GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size())));
            where = fmt::format("in {}+0x{:X}", sandbox::to_utf8(std::filesystem::path(path).filename().c_str()),
                address - reinterpret_cast<std::uintptr_t>(module));
        }
        auto text = fmt::format("crash: exception 0x{:08X} at 0x{:X} {}", record.ExceptionCode, address, where);
        if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
            const auto access = record.ExceptionInformation[0];
            text += fmt::format(", {} 0x{:X}",
                access == 0   ? "reading"
                : access == 8 ? "executing"
                              : "writing",
                record.ExceptionInformation[1]);
        }
        sandbox::out("{}", text);
        return EXCEPTION_EXECUTE_HANDLER;
    }

    int run(const std::vector<std::wstring>& a_args)
    {
        sandbox::Options options;
        if (const auto error = sandbox::parse_options(a_args, options)) {
            sandbox::write_err("sandbox: " + *error + " (--help lists the options)\n");
            return 2;
        }
        if (options.help) {
            sandbox::write_out(sandbox::usage());
            return 0;
        }
        if (options.pluginFolder.empty()) {
            std::error_code ec;
            options.pluginFolder = std::filesystem::current_path(ec) / L"Data" / L"SFSE" / L"Plugins";
        } else if (!is_folder(options.pluginFolder)) {
            sandbox::write_err(
                "sandbox: --plugins: there is no folder " + sandbox::to_utf8(options.pluginFolder.c_str()) + "\n");
            return 2;
        }
        // The script is opened before anything loads, so a wrong name costs nothing.
        std::optional<ScriptFile> script;
        if (options.console && !options.script.empty()) {
            script.emplace(options.script);
            if (script->handle() == INVALID_HANDLE_VALUE) {
                sandbox::out("cannot open the script {} ({})", sandbox::to_utf8(options.script.c_str()),
                    sandbox::describe_error(script->error()));
                return 2;
            }
        }
        // Other plug-ins' IDs get their code before anything loads, and a file that cannot give it costs nothing.
        if (!options.extraIDs.empty()) {
            std::vector<sandbox::ExtraBlock> blocks;
            auto error = sandbox::read_extra_ids(options.extraIDs, blocks);
            if (!error) {
                error = sandbox::find_extra_id_clash(blocks, sandbox::own_table(options.library.entries));
            }
            if (!error) {
                error = sandbox::lay_out_extra_blocks(blocks);
            }
            if (error) {
                sandbox::write_err("sandbox: " + *error + "\n");
                return 2;
            }
            for (const auto& block : blocks) {
                options.library.extra.push_back({ block.id, block.offset });
                sandbox::out("extra ID {}: {} bytes of stand-in code at offset 0x{:X}", block.id, block.size,
                    block.offset);
            }
        }

        // The options hold: what the caller wants said before a run (run-sandbox.sh: where the log is) now.
        if (const auto note = read_environment(L"QUILLFERN_SANDBOX_NOTE"); !note.empty()) {
            sandbox::write_out(note + "\n");
        }
        if (!options.loader.captureBoxes && display_missing()) {
            sandbox::out("--real-box: there is no display (DISPLAY is not set), so a fatal box cannot open as a "
                         "window; it is printed here instead");
            // Said once: the box goes straight to the printing, with no failed window to report.
            options.loader.captureBoxes = true;
        }

        auto& extender = sandbox::Extender::get();
        extender.configure(options.extender);
        sandbox::configure_documents(options.documents);
        sandbox::configure_game_exe(options.gameExe);
        sandbox::remember_shipped_code();

        if (!sandbox::prepare_edition(options.library) ||
            !sandbox::write_address_library(options.library.kind, options.library)) {
            return 2;
        }

        const auto paths = sandbox::find_plugins(options.pluginFolder);
        sandbox::out("{} plug-in(s) in {}", paths.size(), sandbox::to_utf8(options.pluginFolder.c_str()));
        std::vector<sandbox::LoadedPlugin> plugins;
        SFSE::PluginHandle next = 1;
        for (const auto& path : paths) {
            plugins.push_back(sandbox::load_plugin(path, next++, options.loader));
            // Later plug-ins find the first one's table in shared memory, whatever the file now holds.
            if (plugins.size() == 1 && options.library.afterFirst &&
                !sandbox::write_address_library(*options.library.afterFirst, options.library)) {
                return 2;
            }
        }

        for (const auto type : options.messages) {
            const auto delivered = extender.dispatch(type);
            sandbox::out("message {} delivered to {} listener(s)", type, delivered);
        }
        if (options.console) {
            const auto input = script ? script->handle() : ::GetStdHandle(STD_INPUT_HANDLE);
            if (const auto status = run_console(input, extender, plugins); status != 0) {
                return status;
            }
        }
        sandbox::out("done");
        return 0;
    }
}

int wmain()
{
    ::SetUnhandledExceptionFilter(report_crash);
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    std::vector<std::wstring> args(argv + 1, argv + argc);
    ::LocalFree(argv);
    try {
        return run(args);
    } catch (const std::exception& e) {
        // The sandbox's own failure, never a plug-in's: those end the process themselves.
        sandbox::write_err(std::string("sandbox: stopped by an unexpected error: ") + e.what() + "\n");
        return 3;
    }
}
