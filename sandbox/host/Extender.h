#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SFSE/Interfaces.h"

// The stand-in script extender: the load interface and the four service records it hands to plug-ins.
namespace sandbox
{
    struct ExtenderOptions
    {
        bool offerMessaging{ true };
        bool offerTrampoline{ true };
        bool offerMenu{ true };
        bool offerTask{ true };
        bool poolReturnsNull{ false };  // the branch pool answers every request with null
        bool refuseListener{ false };   // register-listener answers false
        std::uint32_t messagingVersion{ 1 };
        std::uint32_t trampolineVersion{ 1 };
        std::uint32_t menuVersion{ 2 };
        std::uint32_t taskVersion{ 1 };
    };

    struct Listener
    {
        SFSE::PluginHandle handle;
        std::string sender;
        SFSE::MessagingInterface::EventCallback callback;
    };

    class Extender
    {
    public:
        // One extender per process: the records hold plain function pointers without context.
        static Extender& get();

        void configure(const ExtenderOptions& a_options);
        [[nodiscard]] const ExtenderOptions& options() const { return options_; }

        // The load interface as the plug-in with a_handle sees it during its load.
        [[nodiscard]] const SFSE::LoadInterface* begin_load(SFSE::PluginHandle a_handle);
        void end_load();

        // Hands a message of a_type from "SFSE" to every listener registered for that sender.
        // Returns the number of listeners that received it.
        std::size_t dispatch(std::uint32_t a_type, void* a_data = nullptr, std::uint32_t a_length = 0);

        [[nodiscard]] const std::vector<Listener>& listeners() const { return listeners_; }

        // The extender's branch pool: a block within 2 GiB of the game's code.
        void* allocate_from_pool(SFSE::PluginHandle a_handle, std::size_t a_size);
        [[nodiscard]] std::uintptr_t pool_base() const { return reinterpret_cast<std::uintptr_t>(pool_); }
        [[nodiscard]] std::size_t pool_used() const { return poolUsed_; }
        [[nodiscard]] std::size_t pool_capacity() const { return poolSize_; }

    private:
        Extender() = default;

        static void* query_interface(std::uint32_t a_id);
        static SFSE::PluginHandle get_plugin_handle();
        static bool register_listener(SFSE::PluginHandle a_handle, const char* a_sender,
            SFSE::MessagingInterface::EventCallback a_listener);
        static void* branch_pool_allocate(SFSE::PluginHandle a_handle, std::size_t a_size);

        ExtenderOptions options_{};
        SFSE::LoadInterface load_{};
        SFSE::MessagingInterface messaging_{};
        SFSE::TrampolineInterface trampoline_{};
        SFSE::MenuInterface menu_{};
        SFSE::TaskInterface task_{};
        SFSE::PluginHandle current_{ SFSE::kInvalidPluginHandle };
        std::vector<Listener> listeners_;
        std::uint8_t* pool_{ nullptr };
        std::size_t poolSize_{ 0 };
        std::size_t poolUsed_{ 0 };
    };
}
