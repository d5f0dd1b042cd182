// The pause menu: a modal loop over the window, with a settings page.
//
// Everything belongs to one opening: the menu starts on its pause page with its
// full-screen switch off and remembers the window's size at opening, whatever earlier
// openings did. Only the music's mute, which the settings page toggles, lasts beyond it.
#pragma once

#include "platform/app.hpp"
#include "platform/geometry.hpp"
#include "platform/surface.hpp"

namespace korvel::menu_pause {

// The four buttons for a window surface of width × height, computed anew every frame.
struct Boutons {
    Rect bouton_reglages;  // "Réglages", pause page
    Rect bouton_quitter;   // "Quitter", pause page
    Rect bouton_son;       // "Mute/Demute", settings page
    Rect bouton_ecran;     // "Full Screen", settings page
};
Boutons boutons_pour(int width, int height);

// Prints the module's load line; called once at program start, before the window opens.
void announce_loaded();

// Thrown by the menu for "Quitter" and a close request: the program ends at once, by
// unwinding to its entry. Not a std::exception, so that no failure handler takes it.
struct QuitGame {};

// Runs the menu on `app`'s input, clock, fonts and music until Escape closes it, and
// returns the window surface to use from then on. "Quitter" and a close request throw
// QuitGame.
Surface& ouvrir_menu_pause(App& app, Surface& ecran);

}  // namespace korvel::menu_pause
