// A plug-in that takes the wrong bytes for a call site: it hooks the first byte of a routine that only returns 0.
// The framework refuses the write with an error line and leaves the bytes as they were; the plug-in is told, its
// original stays null, and the routine still returns 0.
#include <cstdint>

#include "PluginInfo.h"
#include "REL/ID.h"
#include "SFSE/API.h"
#include "SFSE/Logger.h"
#include "SFSE/Trampoline.h"
#include "SFSE/VersionRecord.h"

extern "C" {
constinit SFSE::PluginVersionRecord SFSEPlugin_Version = SFSE::MakeVersionRecord(PluginInfo::kVersion,
    PluginInfo::kName, PluginInfo::kAuthor, 2, 8);

bool SFSEPlugin_Load(const SFSE::LoadInterface* a_sfse);
}

namespace
{
    std::uint32_t (*Original)(std::uint32_t) = nullptr;
    std::uint32_t Hook(std::uint32_t a_value) { return Original(a_value) + 1; }
}

bool SFSEPlugin_Load(const SFSE::LoadInterface* a_sfse)
{
    SFSE::Init(a_sfse);
    const auto routine = REL::find_address(4'000'000'001);
    if (!routine) {
        return false;
    }
    SFSE::ReserveTrampoline(64);
    const bool hooked = SFSE::DefaultTrampoline().write_5call(*routine, &Hook, Original);
    const auto result = reinterpret_cast<std::uint32_t (*)(std::uint32_t)>(*routine)(20);
    SFSE::log::info("hooked: {}, original: 0x{:X}, the routine returns {}", hooked,
        reinterpret_cast<std::uintptr_t>(Original), result);
    return true;
}
