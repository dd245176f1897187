#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "REL/Version.h"
#include "SFSE/Interfaces.h"

namespace SFSE
{
    // What SFSE::Init learned from the host and from the plug-in's own version record.
    struct HostState
    {
        std::string_view pluginName{};
        std::string_view authorName{};
        REL::Version pluginVersion{};
        PluginHandle pluginHandle{ kInvalidPluginHandle };
        TrampolineInterface* trampolineInterface{ nullptr };
        MessagingInterface* messagingInterface{ nullptr };
        MenuInterface* menuInterface{ nullptr };
        TaskInterface* taskInterface{ nullptr };
        std::mutex lock;
        std::vector<std::function<void()>> initCallbacks;
        bool initialised{ false };
        bool runningInitCallbacks{ false };  // the first SFSE::Init is running the callbacks, the lock released

        [[nodiscard]] static HostState& get() noexcept;
    };

    // Reads the plug-in's own record, sets up the log (unless a_log is false) and names the plug-in in it, then
    // identifies the game and loads the address library, whose fatal reports therefore end this start's log,
    // and asks the host once for the handle and the four interfaces. Lets no exception escape.
    void Init(const LoadInterface* a_intfc, bool a_log = true) noexcept;

    // Runs once, at the end of the first SFSE::Init, after the interfaces are known and with the host state's
    // lock released. Registered before or during that pass (from a callback too) it joins the pass, in order;
    // registered afterwards it runs at once on the caller's thread.
    void RegisterForInit(std::function<void()> a_callback);

    // Read after SFSE::Init has returned; they take no lock.
    [[nodiscard]] std::string_view GetPluginName() noexcept;
    [[nodiscard]] std::string_view GetPluginAuthor() noexcept;
    [[nodiscard]] REL::Version GetPluginVersion() noexcept;
    [[nodiscard]] PluginHandle GetPluginHandle() noexcept;
    [[nodiscard]] const TrampolineInterface* GetTrampolineInterface() noexcept;
    [[nodiscard]] const MessagingInterface* GetMessagingInterface() noexcept;
    [[nodiscard]] const MenuInterface* GetMenuInterface() noexcept;
    [[nodiscard]] const TaskInterface* GetTaskInterface() noexcept;

    namespace detail
    {
        // Asks the host for one interface and warns when it is newer than this plug-in knows.
        template <class T>
        [[nodiscard]] T* QueryInterface(const LoadInterface& a_intfc);

        // The plug-in's own exported version record, or null when the module exports none.
        [[nodiscard]] const PluginVersionRecord* FindOwnVersionRecord() noexcept;
    }
}
