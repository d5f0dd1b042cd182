// The solo level set-ups: a new Game for the level, built from its entry in the level table.
#pragma once

#include "game/level.hpp"

namespace korvel::shell {

// The shell's current game becomes a new Game set up on `level`; a level won by stillness
// also gets a new stillness timer.
void start_level(const LevelSpec& level);
void setup_game1();
void setup_game2();

}  // namespace korvel::shell
