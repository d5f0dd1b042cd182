#include "main/levels.hpp"

#include <memory>

#include "main/shell_state.hpp"

namespace korvel::shell {

// Placeholder until level play lands: the map loader does nothing yet.
void load_map(int) {}

void setup_game1() {
    auto& s = detail::state();
    s.game = std::make_unique<Game>();
    s.game->setup(*s.screen);
    load_map(1);
}

void setup_game2() {
    auto& s = detail::state();
    s.game = std::make_unique<Game>();
    s.game->next_map = 2;
    s.game->setup(*s.screen);
    load_map(2);
    s.hold_timer.emplace(15.0);
}

}  // namespace korvel::shell
