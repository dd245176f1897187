#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

// The words the sandbox's options take for a kind of something (an address library, a game executable), and the
// kind each stands for.
namespace sandbox
{
    template <class Kind>
    struct KindName
    {
        std::string_view name;
        Kind kind;
    };

    template <class Kind, std::size_t N>
    [[nodiscard]] std::optional<Kind> find_kind(const KindName<Kind> (&a_names)[N], std::string_view a_name)
    {
        for (const auto& k : a_names) {
            if (k.name == a_name) {
                return k.kind;
            }
        }
        return std::nullopt;
    }

    template <class Kind, std::size_t N>
    [[nodiscard]] std::string_view name_of(const KindName<Kind> (&a_names)[N], Kind a_kind)
    {
        for (const auto& k : a_names) {
            if (k.kind == a_kind) {
                return k.name;
            }
        }
        return "?";
    }

    // Every name, in table order: the words an option takes.
    template <class Kind, std::size_t N>
    [[nodiscard]] std::vector<std::string_view> names_of(const KindName<Kind> (&a_names)[N])
    {
        std::vector<std::string_view> names;
        for (const auto& k : a_names) {
            names.push_back(k.name);
        }
        return names;
    }
}
