/*
 * Brings the plug-in up against its host. Init reads the plug-in's own exported version record,
 * starts the log if asked, identifies the game and its address library, queries the host's
 * interfaces and then runs the queued callbacks. Results go into one shared HostState, which the
 * getters at the end read without locking, so they are of use only after Init. Later calls to Init
 * repeat the lookups but not the host queries or the callbacks. RegisterForInit queues a callback
 * for that one pass or, once it is over, calls it directly.
 */
#include "SFSE/API.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <utility>

#include <windows.h>

#include "REL/AddressLibraryTexts.h"
#include "REL/IDDatabase.h"
#include "REL/Module.h"
#include "SFSE/Logger.h"
#include "common/Diagnostics.h"
#include "common/WideText.h"

namespace SFSE
{
    namespace
    {
        HostState g_state;

        std::string_view bounded_text(const char (&a_field)[256]) noexcept
        {
            // The search stops at the field's 256 bytes, so a name that fills it without a
            // terminator comes back whole; "abc" followed by a zero gives a length of 3.
            const auto* end = static_cast<const char*>(std::memchr(a_field, '\0', sizeof(a_field)));
            return std::string_view(a_field, end ? static_cast<std::size_t>(end - a_field) : sizeof(a_field));
        }

        void read_own_record(HostState& a_state) noexcept
        {
            if (const auto* record = detail::FindOwnVersionRecord()) {
                a_state.pluginName = bounded_text(record->pluginName);
                a_state.authorName = bounded_text(record->authorName);
                a_state.pluginVersion = REL::Version::unpack(record->pluginVersion);
            }
        }

        void query_host(HostState& a_state, const LoadInterface& a_intfc)
        {
            a_state.pluginHandle = a_intfc.GetPluginHandle();
            a_state.messagingInterface = detail::QueryInterface<MessagingInterface>(a_intfc);
            a_state.trampolineInterface = detail::QueryInterface<TrampolineInterface>(a_intfc);
            a_state.menuInterface = detail::QueryInterface<MenuInterface>(a_intfc);
            a_state.taskInterface = detail::QueryInterface<TaskInterface>(a_intfc);
            a_state.initialised = true;
            // Raised under the same lock as initialised, so RegisterForInit cannot take the
            // one-time step for finished while earlier callbacks still wait; a newcomer queues
            // behind them.
            a_state.runningInitCallbacks = true;
        }

        // Outside the lock, so that a callback may register another (it joins this pass, after those already
        // queued) or ask for anything that takes the lock.
        void run_init_callbacks(HostState& a_state)
        {
            for (;;) {
                std::vector<std::function<void()>> batch;
                {
                    const std::scoped_lock guard{ a_state.lock };
                    if (a_state.initCallbacks.empty()) {
                        a_state.initCallbacks = {};  // gives the storage back
                        // Cleared under the lock that saw the queue empty: a callback registered
                        // before this is found by the loop, one registered after it runs directly,
                        // and none is stranded.
                        a_state.runningInitCallbacks = false;
                        return;
                    }
                    // Takes the whole queue and leaves an empty one. With A and B queued and A
                    // registering C, the first batch is A and B, the second is C, and the third
                    // look ends the pass.
                    batch = std::exchange(a_state.initCallbacks, {});
                }
                for (auto& callback : batch) {
                    callback();
                }
            }
        }

        // The game's build and its address library: nothing else works without them. Each step that ends the
        // game does so after the log is set up, so the player's log says why. a_describe: log what was found.
        void identify_game(bool a_describe)
        {
            const auto& game = REL::Module::get();
            const auto platform = REL::detect_platform();
            if (a_describe) {
                log::info("Game version {}, {} edition, executable {}", game.version(), REL::to_string(platform),
                    common::to_utf8(game.path()));
            }

            // Declared ahead of the database lookup and alive to the end of the function, so its
            // text is in place while the library is loaded.
            const FatalContext context{ REL::database::make_needed_file_text(game.version(), platform) };
            const auto start = std::chrono::steady_clock::now();
            const auto& database = REL::IDDatabase::get();
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            if (a_describe) {
                log::info("Address library {}: {} entries, shared table {} in {:.2f} ms",
                    common::to_utf8(database.path()), database.table().size(),
                    database.made_table() ? "made by this plug-in" : "found made by another plug-in", took.count());
            }
        }

        void init(const LoadInterface* a_intfc, bool a_log)
        {
            if (!a_intfc) {
                report_fatal("interface is null");
            }

            auto& state = g_state;
            // Carries the decision out of the locked block. A second Init, even on another thread,
            // finds initialised set and returns without running callbacks, possibly while the
            // first call is still running them.
            bool firstTime = false;
            {
                const std::scoped_lock guard{ state.lock };

                read_own_record(state);
                if (a_log) {
                    log::setup();
                }
                log::info("{} v{}", state.pluginName, state.pluginVersion);

                identify_game(!state.initialised);

                if (!state.initialised) {
                    query_host(state, *a_intfc);
                    firstTime = true;
                }
            }
            if (firstTime) {
                run_init_callbacks(state);
            }
        }
    }

    HostState& HostState::get() noexcept { return g_state; }

    namespace detail
    {
        namespace
        {
            std::string_view interface_name(InterfaceID a_id) noexcept
            {
                switch (a_id) {
                case InterfaceID::kMessaging:
                    return "messaging";
                case InterfaceID::kTrampoline:
                    return "trampoline";
                case InterfaceID::kMenu:
                    return "menu";
                case InterfaceID::kTask:
                    return "task";
                }
                return "unknown";
            }
        }

        // A version above kMaxVersion is only logged: with a maximum of 1, version 1 passes
        // silently and version 2 is reported, yet both are returned. A null answer from the host
        // is passed on as it is.
        template <class T>
        T* QueryInterface(const LoadInterface& a_intfc)
        {
            auto* result = static_cast<T*>(a_intfc.QueryInterface(static_cast<std::uint32_t>(T::kID)));
            if (result && result->interfaceVersion > T::kMaxVersion) {
                log::warn("interface definition is out of date");
                log::info("SFSE {} interface is version {}; the newest this plug-in knows is version {}",
                    interface_name(T::kID), result->interfaceVersion, T::kMaxVersion);
            }
            return result;
        }

        // The template's body is in this file, so other files link against these instantiations; a
        // further interface type needs its own line.
        template MessagingInterface* QueryInterface<MessagingInterface>(const LoadInterface&);
        template TrampolineInterface* QueryInterface<TrampolineInterface>(const LoadInterface&);
        template MenuInterface* QueryInterface<MenuInterface>(const LoadInterface&);
        template TaskInterface* QueryInterface<TaskInterface>(const LoadInterface&);

        // Passes its own address so that the system finds the module holding this code, not the
        // game's executable. The module's reference count is left alone, so nothing has to be
        // freed. Null means no module or no such export.
        const PluginVersionRecord* FindOwnVersionRecord() noexcept
        {
            HMODULE module = nullptr;
            if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                          GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                    reinterpret_cast<LPCWSTR>(&FindOwnVersionRecord), &module)) {
                return nullptr;
            }
            return reinterpret_cast<const PluginVersionRecord*>(::GetProcAddress(module, "SFSEPlugin_Version"));
        }
    }

    // An exception leaving a noexcept function would end the process through std::terminate, so
    // those from init are turned into a fatal report that carries their text where there is one.
    void Init(const LoadInterface* a_intfc, bool a_log) noexcept
    {
        try {
            init(a_intfc, a_log);
        } catch (const std::exception& e) {
            report_fatal(std::string("unexpected failure during initialisation: ") + e.what());
        } catch (...) {
            report_fatal("unexpected failure during initialisation");
        }
    }

    void RegisterForInit(std::function<void()> a_callback)
    {
        auto& state = g_state;
        std::unique_lock guard{ state.lock };
        if (!state.initialised || state.runningInitCallbacks) {
            state.initCallbacks.push_back(std::move(a_callback));
            return;
        }
        // Released first, so that the callback can register another or call Init without meeting a
        // lock its own thread holds.
        guard.unlock();
        a_callback();  // too late to queue: the one-time step and its callbacks have run
    }

    std::string_view GetPluginName() noexcept { return g_state.pluginName; }
    std::string_view GetPluginAuthor() noexcept { return g_state.authorName; }
    REL::Version GetPluginVersion() noexcept { return g_state.pluginVersion; }
    PluginHandle GetPluginHandle() noexcept { return g_state.pluginHandle; }
    const TrampolineInterface* GetTrampolineInterface() noexcept { return g_state.trampolineInterface; }
    const MessagingInterface* GetMessagingInterface() noexcept { return g_state.messagingInterface; }
    const MenuInterface* GetMenuInterface() noexcept { return g_state.menuInterface; }
    const TaskInterface* GetTaskInterface() noexcept { return g_state.taskInterface; }
}
