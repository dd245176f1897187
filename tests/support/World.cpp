/*
 * Sets up a temporary game folder with the sandbox program, a Steam DLL and plug-in copies, runs
 * the program there and picks the message box out of its output. The constructor fills the folder,
 * run can then be called repeatedly on it, and the destructor deletes it. find_box works on the
 * output text alone.
 */
#include "World.h"

#include <windows.h>

namespace testsupport
{
    std::filesystem::path from_build_path(const char* a_path)
    {
        std::string path = a_path;
        // Wine maps drive Z: to the Unix root, so "/opt/a.dll" becomes "Z:\opt\a.dll".
        if (!path.empty() && path.front() == '/') {
            path = "Z:" + path;
        }
        return std::filesystem::path(path).make_preferred();
    }

    World::World(const std::string& a_name, const std::vector<std::wstring>& a_pluginNames)
    {
        root_ = std::filesystem::temp_directory_path() /
                ("quillfern-" + a_name + "-" + std::to_string(::GetCurrentProcessId()));
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(plugins());
        const auto exe = from_build_path(QUILLFERN_SANDBOX_EXE);
        // run starts StarfieldSandbox.exe by that fixed name, so the build path must end in it.
        std::filesystem::copy_file(exe, root_ / exe.filename());
        // The sandbox loads it from its own folder to be the Steam edition.
        std::filesystem::copy_file(from_build_path(QUILLFERN_STEAM_API_DLL), root_ / L"steam_api64.dll");
        for (const auto& name : a_pluginNames) {
            // Every name gets a copy of the same DLL. A repeated name throws, since copy_file
            // refuses an existing target.
            std::filesystem::copy_file(from_build_path(QUILLFERN_PLUGIN_DLL), plugins() / name);
        }
    }

    World::~World()
    {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    ChildResult World::run(const std::wstring& a_arguments, const std::string& a_input) const
    {
        // Quoted because the temporary path may contain spaces.
        auto commandLine = L"\"" + (root_ / L"StarfieldSandbox.exe").wstring() + L"\"";
        if (!a_arguments.empty()) {
            commandLine += L" " + a_arguments;
        }
        return run_child(commandLine, root_, a_input);
    }

    CapturedBox find_box(const std::string& a_output)
    {
        CapturedBox box;
        constexpr std::string_view captionTag = "sandbox: box caption: ";
        constexpr std::string_view beginTag = "sandbox: box text begin\n";
        constexpr std::string_view endTag = "\nsandbox: box text end";
        const auto caption = a_output.find(captionTag);
        const auto begin = a_output.find(beginTag);
        if (caption == std::string::npos || begin == std::string::npos) {
            return box;
        }
        const auto captionEnd = a_output.find('\n', caption);
        // With the 22-character tag at 0 and the line end at 27, the caption is 27 - 0 - 22 = 5
        // characters long.
        box.caption = a_output.substr(caption + captionTag.size(), captionEnd - caption - captionTag.size());
        const auto textStart = begin + beginTag.size();
        const auto end = a_output.find(endTag, textStart);
        // Without an end tag, the text runs to the end of the output.
        box.text = a_output.substr(textStart, end == std::string::npos ? std::string::npos : end - textStart);
        box.shown = true;
        return box;
    }
}
