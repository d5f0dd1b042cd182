#include "menu_pause/menu_pause.hpp"

#include <cstdio>

namespace korvel::menu_pause {
void announce_loaded() { std::puts("menu est chargé"); }
// Placeholder until the pause menu lands: closes at once.
Surface& ouvrir_menu_pause(Surface& ecran) { return ecran; }
}  // namespace korvel::menu_pause
