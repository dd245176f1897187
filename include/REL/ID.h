#pragma once

#include <cstdint>
#include <optional>

namespace REL
{
    // The absolute address of a game routine: the game module's base plus the library's offset for a_id.
    // Fatal when the ID is not in the library.
    [[nodiscard]] std::uintptr_t id_to_address(std::uint64_t a_id);

    // The same for a caller that can go on without the routine (and says so itself): nothing when the ID is
    // not in the library.
    [[nodiscard]] std::optional<std::uintptr_t> find_address(std::uint64_t a_id);

    // An address-library ID as a value.
    class ID
    {
    public:
        constexpr explicit ID(std::uint64_t a_id) noexcept : id_(a_id) {}

        [[nodiscard]] constexpr std::uint64_t id() const noexcept { return id_; }
        [[nodiscard]] std::uintptr_t address() const { return id_to_address(id_); }

    private:
        std::uint64_t id_;
    };
}

// REL/ID.h gave 2.0's plug-ins the whole of ID resolution; it still does: the database and its file, the
// relocations, the module, its platform and version.
#include "REL/AddressLibraryFile.h"
#include "REL/IDDatabase.h"
#include "REL/Module.h"
#include "REL/Platform.h"
#include "REL/Relocation.h"
#include "REL/Version.h"
#include "REL/detail/AddressLibraryFormat.h"
