#pragma once

#include <cstddef>
#include <cstdint>

// The extender's services as it lays them out: plain records of function pointers, each beginning with
// a 32-bit interface version. Only the slots a plug-in calls are named; their byte offsets are fixed.
namespace SFSE
{
    using PluginHandle = std::uint32_t;
    inline constexpr PluginHandle kInvalidPluginHandle = 0xFFFF'FFFF;

    // The record a plug-in exports as SFSEPlugin_Version; the host reads it before loading the plug-in.
    struct PluginVersionRecord
    {
        static constexpr std::uint32_t kVersion = 1;

        std::uint32_t recordVersion;  // kVersion
        std::uint32_t pluginVersion;  // REL::Version packed form
        char pluginName[256];         // zero-padded
        char authorName[256];         // zero-padded
        std::uint32_t hostFlags1;     // read by the host
        std::uint32_t hostFlags2;     // read by the host
        std::uint32_t reserved[19];   // zero
    };
    static_assert(sizeof(PluginVersionRecord) == 604);
    static_assert(offsetof(PluginVersionRecord, recordVersion) == 0);
    static_assert(offsetof(PluginVersionRecord, pluginVersion) == 4);
    static_assert(offsetof(PluginVersionRecord, pluginName) == 8);
    static_assert(offsetof(PluginVersionRecord, authorName) == 264);
    static_assert(offsetof(PluginVersionRecord, hostFlags1) == 520);
    static_assert(offsetof(PluginVersionRecord, hostFlags2) == 524);
    static_assert(offsetof(PluginVersionRecord, reserved) == 528);

    enum class InterfaceID : std::uint32_t
    {
        kMessaging = 1,
        kTrampoline = 2,
        kMenu = 3,
        kTask = 4,
    };

    struct LoadInterface
    {
        std::uint8_t hostHeader[16];  // the host's own data; plug-ins do not read it
        void* (*queryInterface)(std::uint32_t a_id);
        PluginHandle (*getPluginHandle)();

        [[nodiscard]] void* QueryInterface(std::uint32_t a_id) const { return queryInterface(a_id); }
        [[nodiscard]] PluginHandle GetPluginHandle() const { return getPluginHandle(); }
    };
    static_assert(offsetof(LoadInterface, queryInterface) == 16);
    static_assert(offsetof(LoadInterface, getPluginHandle) == 24);

    struct MessagingInterface
    {
        static constexpr InterfaceID kID = InterfaceID::kMessaging;
        static constexpr std::uint32_t kMaxVersion = 1;

        struct Message
        {
            const char* sender;  // the host's own; plug-ins read only the type
            std::uint32_t type;
            std::uint32_t dataLen;
            void* data;
        };
        static_assert(offsetof(Message, type) == 8);

        using EventCallback = void (*)(Message* a_msg);

        std::uint32_t interfaceVersion;
        bool (*registerListener)(PluginHandle a_handle, const char* a_sender, EventCallback a_listener);

        // Registers a listener for messages from a_sender; a refusal is logged and gives false.
        [[nodiscard]] bool RegisterListener(const char* a_sender, EventCallback a_listener) const;
    };
    static_assert(offsetof(MessagingInterface, registerListener) == 8);

    struct TrampolineInterface
    {
        static constexpr InterfaceID kID = InterfaceID::kTrampoline;
        static constexpr std::uint32_t kMaxVersion = 1;

        std::uint32_t interfaceVersion;
        // Memory within a 32-bit displacement of the game's code, readable, writable and executable; or null.
        void* (*allocateFromBranchPool)(PluginHandle a_handle, std::size_t a_size);

        [[nodiscard]] void* AllocateFromBranchPool(PluginHandle a_handle, std::size_t a_size) const
        {
            return allocateFromBranchPool(a_handle, a_size);
        }
    };
    static_assert(offsetof(TrampolineInterface, allocateFromBranchPool) == 8);

    struct MenuInterface
    {
        static constexpr InterfaceID kID = InterfaceID::kMenu;
        static constexpr std::uint32_t kMaxVersion = 2;
        std::uint32_t interfaceVersion;
    };

    struct TaskInterface
    {
        static constexpr InterfaceID kID = InterfaceID::kTask;
        static constexpr std::uint32_t kMaxVersion = 1;
        std::uint32_t interfaceVersion;
    };
}
