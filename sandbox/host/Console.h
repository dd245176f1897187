#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Extender.h"
#include "LineReader.h"
#include "PluginLoader.h"

// The stand-in game's console: the user types a reference and sees which form it names, and a few commands
// show what the extender and the plug-in did. The same commands run from a script for tests.
namespace sandbox
{
    class Console
    {
    public:
        Console(Extender& a_extender, const std::vector<LoadedPlugin>& a_plugins);

        // Reads and runs lines until quit or the end of input.
        void run(LineReader& a_input);

        // Runs one line that has passed the input checks; false when it asks to quit.
        bool execute(std::string_view a_line);

    private:
        void lookup(const std::string& a_text);
        void show_forms();
        void show_log();
        void show_help();
        void send(std::string_view a_argument);

        Extender& extender_;
        const std::vector<LoadedPlugin>& plugins_;
    };

    // Where a line that cannot be a console line goes wrong; empty when it is fine.
    [[nodiscard]] std::string find_input_fault(std::string_view a_line);
}
