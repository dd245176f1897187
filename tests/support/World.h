#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace testsupport
{
    // A path recorded by the (Linux-side) build, as a Windows program under Wine reaches it: Wine maps the
    // Unix root to drive Z:.
    std::filesystem::path from_build_path(const char* a_path);

    // A private copy of the sandbox: StarfieldSandbox.exe in a fresh folder, the plug-in in its
    // Data\SFSE\Plugins, so that test cases share no working folder.
    class World
    {
    public:
        // a_pluginNames: the file names the plug-in is copied under (several for several copies).
        explicit World(const std::string& a_name,
            const std::vector<std::wstring>& a_pluginNames = { L"Quillfern.dll" });
        World(const World&) = delete;
        World& operator=(const World&) = delete;
        ~World();

        [[nodiscard]] const std::filesystem::path& root() const { return root_; }
        [[nodiscard]] std::filesystem::path plugins() const { return root_ / L"Data" / L"SFSE" / L"Plugins"; }

        // Runs the sandbox in this world with the given arguments and standard input.
        ChildResult run(const std::wstring& a_arguments = {}, const std::string& a_input = {}) const;

    private:
        std::filesystem::path root_;
    };

    // The sandbox's captured fatal box, parsed from its output; empty fields when no box was shown.
    struct CapturedBox
    {
        bool shown{ false };
        std::string caption;
        std::string text;
    };
    CapturedBox find_box(const std::string& a_output);
}
