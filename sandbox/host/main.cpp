// StarfieldSandbox.exe: a stand-in for the game with the script extender, for running Quillfern under Wine.
#include <cstdio>
#include <vector>

#include <windows.h>
#include <shellapi.h>

#include "Extender.h"
#include "Options.h"
#include "Output.h"
#include "PluginLoader.h"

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

    const auto paths = sandbox::find_plugins(options.pluginFolder);
    sandbox::out("{} plug-in(s) in {}", paths.size(), sandbox::to_utf8(options.pluginFolder.c_str()));
    std::vector<sandbox::LoadedPlugin> plugins;
    SFSE::PluginHandle next = 1;
    for (const auto& path : paths) {
        plugins.push_back(sandbox::load_plugin(path, next++, options.loader));
    }

    for (const auto type : options.messages) {
        const auto delivered = extender.dispatch(type);
        sandbox::out("message {} delivered to {} listener(s)", type, delivered);
    }
    sandbox::out("done");
    return 0;
}
