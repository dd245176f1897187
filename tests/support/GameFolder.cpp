/*
 * Builds a temporary folder with an address library in it, makes it the current directory, and
 * undoes both on destruction.
 */
#include "GameFolder.h"

#include <stdexcept>

#include <windows.h>

#include "addresslib/Writer.h"

namespace testsupport
{
    GameFolder::GameFolder(const std::string& a_name, const REL::Version& a_version,
        const std::vector<REL::database::id_offset>& a_entries, bool a_msstore)
    {
        previous_ = std::filesystem::current_path();
        root_ = std::filesystem::temp_directory_path() /
                ("quillfern-" + a_name + "-" + std::to_string(::GetCurrentProcessId()));
        // Clears what an earlier process with the same id and name may have left.
        std::filesystem::remove_all(root_);
        library_ = root_ / L"Data" / L"SFSE" / L"Plugins" / addresslib::file_name(a_version, a_msstore);
        if (!addresslib::write_file(library_, addresslib::make_file({ a_version }, a_entries))) {
            throw std::runtime_error("cannot write " + library_.string());
        }
        // Switched last, so a failed write throws with the current directory unchanged.
        std::filesystem::current_path(root_);
    }

    GameFolder::~GameFolder()
    {
        std::error_code ec;
        // Leave the folder first: Windows does not remove a process's current directory.
        std::filesystem::current_path(previous_, ec);
        std::filesystem::remove_all(root_, ec);
    }
}
