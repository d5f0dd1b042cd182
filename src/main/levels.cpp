/*
 * Makes the shell module's current game anew from a level's table entry, replacing any earlier
 * one; the numbered set-ups start the first two entries.
 */
#include "main/levels.hpp"

#include <memory>

#include "game/game.hpp"
#include "main/shell_state.hpp"

namespace korvel::shell {

void start_level(const LevelSpec& level) {
    auto& s = detail::state();
    s.game = std::make_unique<Game>();
    s.game->setup(*s.screen, level);
    if (level.win == WinRule::stillness) s.hold_timer.emplace(level.stillness_s);
}

void setup_game1() { start_level(LEVEL_1); }
void setup_game2() { start_level(LEVEL_2); }

}  // namespace korvel::shell
