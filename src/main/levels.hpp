// The solo level set-ups and the level loader.
#pragma once

namespace korvel::shell {

void load_map(int num);
void setup_game1();
void setup_game2();

}  // namespace korvel::shell
