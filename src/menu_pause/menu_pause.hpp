// The pause menu: a modal loop over the window, with a settings page.
#pragma once

#include "platform/surface.hpp"

namespace korvel::menu_pause {

// Prints the module's load line; called once at program start, before the window opens.
void announce_loaded();

// Runs the menu until Escape closes it and returns the window surface to use from then
// on. "Quitter" and a close request end the process from inside.
Surface& ouvrir_menu_pause(Surface& ecran);

}  // namespace korvel::menu_pause
