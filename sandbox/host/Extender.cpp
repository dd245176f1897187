/*
 * Plays the script extender's part while plug-ins load and run. The load interface answers each
 * query with a pointer to a service record held in the single Extender, and the records' plain
 * function pointers find their way back to it through get(). configure has to run before the first
 * begin_load, because it fills in those pointers and versions. begin_load and end_load bracket one
 * plug-in's load, while listeners and pool blocks collected on the way stay for the rest of the
 * process.
 */
#include "Extender.h"

#include <cstdio>
#include <cstring>

#include <windows.h>

#include "Game.h"
#include "Output.h"

namespace sandbox
{
    namespace
    {
        constexpr std::size_t kPoolSize = 64 * 1024;

    }

    Extender& Extender::get()
    {
        static Extender instance;
        return instance;
    }

    void Extender::configure(const ExtenderOptions& a_options)
    {
        // Listeners and the branch pool are left alone, so configuring again changes answers and
        // versions but forgets no registration. The menu and task records get a version only;
        // their other fields keep their zero values.
        options_ = a_options;
        std::memset(load_.hostHeader, 0, sizeof(load_.hostHeader));
        load_.queryInterface = &query_interface;
        load_.getPluginHandle = &get_plugin_handle;
        messaging_.interfaceVersion = options_.messagingVersion;
        messaging_.registerListener = &register_listener;
        trampoline_.interfaceVersion = options_.trampolineVersion;
        trampoline_.allocateFromBranchPool = &branch_pool_allocate;
        menu_.interfaceVersion = options_.menuVersion;
        task_.interfaceVersion = options_.taskVersion;
    }

    const SFSE::LoadInterface* Extender::begin_load(SFSE::PluginHandle a_handle)
    {
        current_ = a_handle;
        return &load_;
    }

    // From here until the next begin_load, get_plugin_handle answers with the invalid handle.
    void Extender::end_load() { current_ = SFSE::kInvalidPluginHandle; }

    std::size_t Extender::dispatch(std::uint32_t a_type, void* a_data, std::uint32_t a_length)
    {
        std::size_t delivered = 0;
        for (const auto& listener : listeners_) {
            if (listener.sender != "SFSE") {
                continue;
            }
            // Built afresh for each listener, so one that alters its message cannot change the
            // next one's. The data behind a_data is still shared by them all.
            SFSE::MessagingInterface::Message message{ "SFSE", a_type, a_length, a_data };
            listener.callback(&message);
            ++delivered;
        }
        return delivered;
    }

    void* Extender::allocate_from_pool(SFSE::PluginHandle a_handle, std::size_t a_size)
    {
        if (options_.poolReturnsNull) {
            out("branch pool: plugin {} asked for {} bytes, answered null", a_handle, a_size);
            return nullptr;
        }
        // Reserved on the first request. If that fails, pool_ stays null and the next request
        // tries again.
        if (!pool_) {
            pool_ = static_cast<std::uint8_t*>(game::reserve_near_image(kPoolSize));
            poolSize_ = pool_ ? kPoolSize : 0;
        }
        // poolUsed_ never exceeds poolSize_, so the subtraction cannot wrap, whereas poolUsed_ +
        // a_size could for a huge request.
        if (!pool_ || a_size > poolSize_ - poolUsed_) {
            out("branch pool: plugin {} asked for {} bytes, none left", a_handle, a_size);
            return nullptr;
        }
        // Blocks are handed out back to back and never returned: after requests for 100 and 50
        // bytes, the second block starts at byte 100 and poolUsed_ is 150.
        auto* block = pool_ + poolUsed_;
        poolUsed_ += a_size;
        out("branch pool: plugin {} got {} bytes at {:#x}", a_handle, a_size, reinterpret_cast<std::uintptr_t>(block));
        return block;
    }

    void* Extender::query_interface(std::uint32_t a_id)
    {
        auto& self = get();
        switch (static_cast<SFSE::InterfaceID>(a_id)) {
        case SFSE::InterfaceID::kMessaging:
            return self.options_.offerMessaging ? &self.messaging_ : nullptr;
        case SFSE::InterfaceID::kTrampoline:
            return self.options_.offerTrampoline ? &self.trampoline_ : nullptr;
        case SFSE::InterfaceID::kMenu:
            return self.options_.offerMenu ? &self.menu_ : nullptr;
        case SFSE::InterfaceID::kTask:
            return self.options_.offerTask ? &self.task_ : nullptr;
        // The ID comes from the plug-in as a bare number, so values outside the enum end up here
        // too.
        default:
            return nullptr;
        }
    }

    SFSE::PluginHandle Extender::get_plugin_handle() { return get().current_; }

    bool Extender::register_listener(SFSE::PluginHandle a_handle, const char* a_sender,
        SFSE::MessagingInterface::EventCallback a_listener)
    {
        auto& self = get();
        // A std::string cannot be built from null. A listener without a sender is stored under "",
        // which dispatch passes over.
        const std::string sender = a_sender ? a_sender : "";
        if (self.options_.refuseListener || !a_listener) {
            out("messaging: plugin {} listener for \"{}\" refused", a_handle, sender);
            return false;
        }
        self.listeners_.push_back(Listener{ a_handle, sender, a_listener });
        out("messaging: plugin {} listens to \"{}\"", a_handle, sender);
        return true;
    }

    void* Extender::branch_pool_allocate(SFSE::PluginHandle a_handle, std::size_t a_size)
    {
        return get().allocate_from_pool(a_handle, a_size);
    }
}
