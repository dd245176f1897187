// The log and the fatal report's texts the 2.0 way.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "Compat.h"
#include "SFSE/Diagnostics.h"
#include "SFSE/FatalText.h"
#include "SFSE/Logger.h"

namespace Compat
{
    void CheckTheLog()
    {
        const std::optional<std::filesystem::path> directory = SFSE::log::log_directory();
        if (!directory) {
            SFSE::report_fatal("no log directory");
        }
        // Asks for the directory a second time; comparing it with the first answer below shows
        // that both calls agree.
        const std::filesystem::path own = *SFSE::log::log_directory() / "CompatPlugin.log";
        if (std::filesystem::exists(own) && own.parent_path() == *directory) {
            SFSE::log::info("log file {} is there", own.filename().string());
        } else {
            // A missing file is only a warning, while a missing directory or a wrong text goes to
            // the fatal report.
            SFSE::log::warn("no log file at {}", own.string());
        }
        SFSE::log::debug("debug lines are {}", "not written at the default level");
        SFSE::log::trace("nor are trace lines");

        const std::string box = SFSE::diagnostics::make_fatal_box_text("C:/work/src/./compat.cpp", 12, "no such thing");
        // The trim drops everything up to the include folder and turns backslashes into slashes.
        // The normaliser merges double slashes and lets ".." cancel the folder before it:
        // a//b/../c becomes a/b/../c, then a/c.
        if (SFSE::diagnostics::trim_source_path("C:\\work\\include\\REL\\ID.h") != "REL/ID.h" ||
            SFSE::diagnostics::normalize_source_path("a//b/../c") != "a/c" ||
            SFSE::diagnostics::file_name_part(L"C:\\Games\\Starfield.exe") != L"Starfield.exe") {
            // Logged before the fatal report, so the log already holds the reason.
            SFSE::log::critical("the fatal box's texts are not 2.0's");
            SFSE::report_fatal("the fatal box's texts are not 2.0's");
        }
        SFSE::log::info("fatal box text: {}", box);
    }
}
