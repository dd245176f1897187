// HelloPlugin: the smallest useful SFSE plug-in on Quillfern's framework. It logs where the game's console
// reference lookup lives in this game build.
#include <cstdint>

#include "PluginInfo.h"  // written by quillfern_add_plugin from NAME, AUTHOR and VERSION
#include "REL/Relocation.h"
#include "SFSE/API.h"
#include "SFSE/Logger.h"
#include "SFSE/VersionRecord.h"

extern "C" {
constinit SFSE::PluginVersionRecord SFSEPlugin_Version = SFSE::MakeVersionRecord(PluginInfo::kVersion,
    PluginInfo::kName, PluginInfo::kAuthor, 2, 8);

bool SFSEPlugin_Load(const SFSE::LoadInterface* a_sfse);
}

// The address library's ID of GetReferencedObject, the console's reference lookup.
constexpr std::uint64_t kGetReferencedObjectID = 109296;

bool SFSEPlugin_Load(const SFSE::LoadInterface* a_sfse)
{
    SFSE::Init(a_sfse);  // opens HelloPlugin.log, identifies the game, loads the address library

    static REL::Relocation<std::uintptr_t> lookup{ REL::ID(kGetReferencedObjectID) };
    SFSE::log::info("GetReferencedObject (ID {}) is at 0x{:X}", kGetReferencedObjectID, lookup.address());
    return true;
}
