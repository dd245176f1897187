#pragma once

#include <cstdint>
#include <string_view>

#include "REL/Version.h"
#include "SFSE/Interfaces.h"

namespace SFSE
{
    // The record a plug-in exports as SFSEPlugin_Version, built at compile time:
    //     extern "C" constinit SFSE::PluginVersionRecord SFSEPlugin_Version =
    //         SFSE::MakeVersionRecord(PluginInfo::kVersion, PluginInfo::kName, PluginInfo::kAuthor, 2, 8);
    // Name and author are cut to 255 bytes so that each stays zero-terminated; quillfern_add_plugin refuses
    // longer ones before it comes to that.
    [[nodiscard]] constexpr PluginVersionRecord MakeVersionRecord(REL::Version a_version, std::string_view a_name,
        std::string_view a_author, std::uint32_t a_hostFlags1, std::uint32_t a_hostFlags2) noexcept
    {
        PluginVersionRecord record{};
        record.recordVersion = PluginVersionRecord::kVersion;
        record.pluginVersion = a_version.pack();
        for (std::size_t i = 0; i < a_name.size() && i + 1 < sizeof(record.pluginName); ++i) {
            record.pluginName[i] = a_name[i];
        }
        for (std::size_t i = 0; i < a_author.size() && i + 1 < sizeof(record.authorName); ++i) {
            record.authorName[i] = a_author[i];
        }
        record.hostFlags1 = a_hostFlags1;
        record.hostFlags2 = a_hostFlags2;
        return record;
    }
}
