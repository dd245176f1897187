#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Extender.h"
#include "GameView.h"
#include "LineReader.h"
#include "PluginLoader.h"

// The stand-in game's console: the user types a reference, alone or as the game's commands take it
// (player.moveto REF, prid REF), and sees which form it names; a few commands show what the extender and the
// plug-in did. The same commands run from a script for tests.
namespace sandbox
{
    class Console
    {
    public:
        Console(Extender& a_extender, const std::vector<LoadedPlugin>& a_plugins);

        enum class Ending
        {
            kQuit,         // quit or exit
            kEndOfInput,   // the end of a pipe or file, Ctrl+D on an empty terminal line
            kInterrupted,  // Ctrl+C
        };

        // Reads and runs lines until quit, the end of input or Ctrl+C.
        Ending run(LineReader& a_input);

        // Runs one line that has passed the input checks; false when it asks to quit.
        bool execute(std::string_view a_line);

    private:
        // Resolves a_text through the game's GetReferencedObject and says what it names; the form, if one.
        std::optional<FormInfo> lookup(const std::string& a_text);
        void move_player(std::string_view a_reference);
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
