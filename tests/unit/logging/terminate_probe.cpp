// A plug-in on the framework that calls std::terminate once its log is set up: with an exception derived from
// std::exception in flight, with one of another type, or with none, as the environment variable
// QUILLFERN_TERMINATE_PROBE says ("exception", "other", anything else). Tests load it to see that a terminate
// inside a plug-in ends in the framework's fatal report.
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string_view>

#include "SFSE/API.h"

namespace
{
    [[gnu::noinline]] void fail(bool a_standard)
    {
        if (a_standard) {
            throw std::runtime_error("the probe's own message");
        }
        throw 42;
    }

    // An exception that leaves a function that may not throw ends in std::terminate, the exception in flight.
    [[gnu::noinline]] void throw_through_noexcept(bool a_standard) noexcept { fail(a_standard); }
}

extern "C" {
__declspec(dllexport) constinit SFSE::PluginVersionRecord SFSEPlugin_Version{
    SFSE::PluginVersionRecord::kVersion,
    0x0102'0034,  // 1.2.3.4
    "TerminateProbe",
    "Quillfern tests",
    0,
    0,
    {},
};

__declspec(dllexport) bool SFSEPlugin_Load(const SFSE::LoadInterface* a_sfse)
{
    SFSE::Init(a_sfse);
    const char* how = std::getenv("QUILLFERN_TERMINATE_PROBE");
    const std::string_view cause = how ? how : "";
    if (cause == "exception" || cause == "other") {
        throw_through_noexcept(cause == "exception");
    }
    std::terminate();
}
}
