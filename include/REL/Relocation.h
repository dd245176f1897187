#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <type_traits>
#include <utility>

#include "REL/ID.h"

namespace REL
{
    // The per-call-site cache. A call site declares one process-wide instance and calls or patches through it:
    //
    //     using find_t = TESForm* (*)(const char*);
    //     static REL::Relocation<find_t> find_by_editor_id{ REL::ID(86123) };
    //     auto* form = find_by_editor_id(text);
    //
    // The first use resolves the ID (REL::id_to_address) exactly once, whichever thread gets there first;
    // threads arriving meanwhile wait for it. Every later use reads the stored address with no lookup.
    // T is the type get() hands out: a function or object pointer, or std::uintptr_t.
    template <class T = std::uintptr_t>
    class Relocation
    {
    public:
        // Turns an ID into an absolute address; id_to_address unless a caller has its own way.
        using resolver_t = std::uintptr_t (*)(std::uint64_t);

        constexpr explicit Relocation(ID a_id, resolver_t a_resolve = &id_to_address) noexcept :
            id_(a_id), resolve_(a_resolve)
        {}
        Relocation(const Relocation&) = delete;
        Relocation& operator=(const Relocation&) = delete;

        [[nodiscard]] constexpr std::uint64_t id() const noexcept { return id_.id(); }

        [[nodiscard]] std::uintptr_t address() const
        {
            // Once resolved, one load: std::call_once costs far more than that on every use, and the console
            // lookup goes through four of these on every reference.
            if (const auto resolved = address_.load(std::memory_order_acquire); resolved != 0) [[likely]] {
                return resolved;
            }
            std::call_once(once_, [this] { address_.store(resolve_(id_.id()), std::memory_order_release); });
            return address_.load(std::memory_order_acquire);
        }

        [[nodiscard]] T get() const
        {
            if constexpr (std::is_pointer_v<T>) {
                return reinterpret_cast<T>(address());
            } else {
                return static_cast<T>(address());
            }
        }

        // clang-format off
        template <class... Args>
            requires(std::is_pointer_v<T> && std::is_function_v<std::remove_pointer_t<T>>)
        decltype(auto) operator()(Args&&... a_args) const
        // clang-format on
        {
            return get()(std::forward<Args>(a_args)...);
        }

    private:
        ID id_;
        resolver_t resolve_;
        mutable std::once_flag once_;
        mutable std::atomic<std::uintptr_t> address_{ 0 };
    };
}
