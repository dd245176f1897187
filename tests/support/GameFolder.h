#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "REL/Version.h"
#include "REL/detail/AddressLibraryFormat.h"

namespace testsupport
{
    // A fresh folder made the current directory for the object's lifetime, holding an address library in
    // Data\SFSE\Plugins, as the game's folder does. Test programs without steam_api64 count as the
    // Microsoft Store edition, hence the "-1" name by default.
    class GameFolder
    {
    public:
        GameFolder(const std::string& a_name, const REL::Version& a_version,
            const std::vector<REL::database::id_offset>& a_entries = { { 1, 0x1000 } }, bool a_msstore = true);
        GameFolder(const GameFolder&) = delete;
        GameFolder& operator=(const GameFolder&) = delete;
        ~GameFolder();

        [[nodiscard]] const std::filesystem::path& root() const { return root_; }
        [[nodiscard]] const std::filesystem::path& library() const { return library_; }

    private:
        std::filesystem::path previous_;
        std::filesystem::path root_;
        std::filesystem::path library_;
    };
}
