#include "InProcessGame.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <windows.h>

#include "Game.h"
#include "Plugin.h"
#include "REL/Module.h"
#include "SFSE/API.h"
#include "SFSE/Trampoline.h"
#include "addresslib/Writer.h"

namespace sandbox::inprocess
{
    namespace
    {
        void* allocate_from_pool(SFSE::PluginHandle, std::size_t a_size) { return game::reserve_near_image(a_size); }

        SFSE::TrampolineInterface g_trampolineInterface{ 1, &allocate_from_pool };

        void* query_interface(std::uint32_t a_id)
        {
            return a_id == static_cast<std::uint32_t>(SFSE::InterfaceID::kTrampoline) ? &g_trampolineInterface
                                                                                      : nullptr;
        }

        SFSE::PluginHandle plugin_handle() { return 1; }
    }

    bool enter_game_folder(std::string_view a_name)
    {
        // The process ID keeps runs going on at the same time out of each other's folders.
        const auto folder = std::filesystem::temp_directory_path() /
                            (std::string(a_name) + "-" + std::to_string(::GetCurrentProcessId()));
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        // Only ec tells of a failure, since create_directories also returns false when the folder
        // already exists.
        if (ec || !::SetCurrentDirectoryW(folder.c_str())) {
            return false;
        }

        std::vector<addresslib::id_offset> entries;
        for (const auto& routine : game::routine_offsets()) {
            entries.push_back({ routine.id, routine.offset });
        }
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
        const auto& version = REL::Module::get().version();
        const auto file = addresslib::make_file(addresslib::FileSpec{ version }, entries);
        // The same table goes out under both names, so a lookup by either finds the same offsets.
        for (const bool msstore : { false, true }) {
            if (!addresslib::write_file(folder / "Data" / "SFSE" / "Plugins" / addresslib::file_name(version, msstore),
                    file)) {
                return false;
            }
        }
        return true;
    }

    void load_plugin()
    {
        // Static, so the interface outlives this call for code that keeps the pointer.
        static SFSE::LoadInterface load{};
        load.queryInterface = &query_interface;
        load.getPluginHandle = &plugin_handle;
        // Init has to come before the reservation, because the trampoline interface can be reached
        // only through load.
        SFSE::Init(&load, false);
        SFSE::ReserveTrampoline(Plugin::kTrampolineSize);
    }
}
