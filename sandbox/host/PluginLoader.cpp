#include "PluginLoader.h"

#include <algorithm>
#include <cstring>

#include "BoxCapture.h"
#include "Documents.h"
#include "Extender.h"
#include "GameExe.h"
#include "Output.h"
#include "REL/Version.h"

namespace sandbox
{
    std::vector<std::filesystem::path> find_plugins(const std::filesystem::path& a_folder)
    {
        std::vector<std::filesystem::path> result;
        std::error_code ec;
        // With ec, a folder that cannot be opened gives an empty list instead of an exception.
        for (const auto& entry : std::filesystem::directory_iterator(a_folder, ec)) {
            auto extension = entry.path().extension().wstring();
            std::transform(extension.begin(), extension.end(), extension.begin(), ::towlower);
            if (entry.is_regular_file(ec) && extension == L".dll") {
                result.push_back(entry.path());
            }
        }
        // Directory order is unspecified. Sorting fixes the load order, and with it the handles
        // that the caller numbers from 1.
        std::sort(result.begin(), result.end());
        return result;
    }

    LoadedPlugin load_plugin(const std::filesystem::path& a_path, SFSE::PluginHandle a_handle,
        const LoaderOptions& a_options)
    {
        LoadedPlugin plugin{ a_path };
        plugin.handle = a_handle;
        const auto name = to_utf8(a_path.filename().c_str());

        plugin.module = ::LoadLibraryW(a_path.c_str());
        if (!plugin.module) {
            out("plugin {}: cannot be loaded (error {})", name, ::GetLastError());
            return plugin;
        }
        // The capture call comes first in the condition because it must run in both modes; only
        // the message depends on captureBoxes.
        if (!capture_message_boxes(plugin.module,
                a_options.captureBoxes ? BoxShow::kPrinted : BoxShow::kWindowOrPrinted) &&
            a_options.captureBoxes) {
            out("plugin {}: imports no MessageBoxW; its boxes cannot be captured", name);
        }

        if (!redirect_documents(plugin.module)) {
            out("plugin {}: imports no SHGetKnownFolderPath; its Documents folder cannot be given", name);
        }
        if (!stand_in_game_exe(plugin.module)) {
            out("plugin {}: lacks the import that --game-exe stands in for", name);
        }

        // This export is data, not a function, so its address is the record itself, valid only
        // while the module stays loaded.
        plugin.record = reinterpret_cast<const SFSE::PluginVersionRecord*>(
            ::GetProcAddress(plugin.module, "SFSEPlugin_Version"));
        if (!plugin.record) {
            out("plugin {}: no SFSEPlugin_Version, skipped", name);
            return plugin;
        }
        const auto& record = *plugin.record;
        // strnlen stops at the array's size, so a name that fills its array without a terminator
        // is not read past its end.
        out("plugin {}: record v{} name \"{}\" author \"{}\" version {} flags {} {}", name, record.recordVersion,
            std::string(record.pluginName, ::strnlen(record.pluginName, sizeof(record.pluginName))),
            std::string(record.authorName, ::strnlen(record.authorName, sizeof(record.authorName))),
            REL::Version::unpack(record.pluginVersion), record.hostFlags1, record.hostFlags2);

        using load_t = bool (*)(const SFSE::LoadInterface*);
        const auto load = reinterpret_cast<load_t>(
            reinterpret_cast<void*>(::GetProcAddress(plugin.module, "SFSEPlugin_Load")));
        if (!load) {
            out("plugin {}: no SFSEPlugin_Load, skipped", name);
            return plugin;
        }

        auto& extender = Extender::get();
        // The interface is taken even when nullInterface is set, so begin_load and end_load stay
        // paired around the call.
        const auto* intfc = extender.begin_load(a_handle);
        plugin.loaded = load(a_options.nullInterface ? nullptr : intfc);
        extender.end_load();
        out("plugin {}: SFSEPlugin_Load returned {}", name, plugin.loaded);
        return plugin;
    }
}
