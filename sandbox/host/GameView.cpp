#include "GameView.h"

// The stand-in game (sandbox/game) has not landed yet: until it does the console sees a game with no forms
// and no GetReferencedObject.
namespace sandbox
{
    std::vector<FormInfo> list_game_forms() { return {}; }

    ReferenceResult resolve_in_game(const std::string&) { return {}; }

    RoutineView find_get_referenced_object() { return {}; }

    std::vector<std::string> describe_game_counters() { return { "the stand-in game keeps no counters yet" }; }
}
