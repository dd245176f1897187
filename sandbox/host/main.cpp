// StarfieldSandbox.exe: a stand-in for the game with the script extender, for running Quillfern under Wine.
#include <cstdio>
#include <vector>

#include <windows.h>
#include <shellapi.h>

#include "AddressLibrary.h"
#include "Console.h"
#include "Documents.h"
#include "Extender.h"
#include "GameView.h"
#include "LineReader.h"
#include "Options.h"
#include "Output.h"
#include "PluginLoader.h"

namespace
{
    int run_console(const sandbox::Options& a_options, sandbox::Extender& a_extender,
        const std::vector<sandbox::LoadedPlugin>& a_plugins)
    {
        HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
        HANDLE script = INVALID_HANDLE_VALUE;
        if (!a_options.script.empty()) {
            script = ::CreateFileW(a_options.script.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                FILE_ATTRIBUTE_NORMAL, nullptr);
            if (script == INVALID_HANDLE_VALUE) {
                sandbox::out("cannot open the script {} (error {})", sandbox::to_utf8(a_options.script.c_str()),
                    ::GetLastError());
                return 2;
            }
            input = script;
        }
        sandbox::LineReader reader(input);
        if (reader.terminal()) {
            // The console speaks UTF-8 both ways, as the lines the sandbox prints and checks are UTF-8.
            ::SetConsoleOutputCP(CP_UTF8);
            ::SetConsoleCP(CP_UTF8);
        }
        sandbox::Console(a_extender, a_plugins).run(reader);
        if (script != INVALID_HANDLE_VALUE) {
            ::CloseHandle(script);
        }
        return 0;
    }
}

int wmain()
{
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    std::vector<std::wstring> args(argv + 1, argv + argc);
    ::LocalFree(argv);

    sandbox::Options options;
    if (const auto error = sandbox::parse_options(args, options)) {
        std::fprintf(stderr, "%s\n%s", error->c_str(), sandbox::kUsage);
        return 2;
    }
    if (options.help) {
        std::fputs(sandbox::kUsage, stdout);
        return 0;
    }
    if (options.pluginFolder.empty()) {
        options.pluginFolder = std::filesystem::current_path() / L"Data" / L"SFSE" / L"Plugins";
    }

    auto& extender = sandbox::Extender::get();
    extender.configure(options.extender);
    sandbox::configure_documents(options.documents);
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
        if (const auto status = run_console(options, extender, plugins); status != 0) {
            return status;
        }
    }
    sandbox::out("done");
    return 0;
}
