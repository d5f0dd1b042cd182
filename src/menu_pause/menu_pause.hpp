// The pause menu: a screen over a level, with a settings page.
//
// Everything belongs to one opening: the menu opens on its pause page with its full-screen
// switch off and remembers the window's size at opening, whatever earlier openings did.
// Only the music's mute, which the settings page toggles, lasts beyond it. While it is open
// the level under it is neither updated nor drawn.
#pragma once

#include "platform/app.hpp"
#include "platform/events.hpp"
#include "platform/font.hpp"
#include "platform/geometry.hpp"
#include "platform/surface.hpp"
#include "ui/screen.hpp"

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

class MenuPause final : public ui::Screen {
public:
    // Opens over `app`'s window as it is now; the window, its fonts and the music are `app`'s.
    explicit MenuPause(App& app);

    // Escape closes the menu once the frame has been drawn; "Quitter" and a close request end
    // the program at once; a switch of the window's mode drops the rest of the frame's events.
    ui::Next handle_event(const Event& event) override;
    void draw(Surface& screen) override;
    // SIGTERM or SIGINT end the program from here as "Quitter" does.
    ui::Next end() override { return ui::Next::to(ui::Next::Go::quit); }

private:
    enum class Page { pause, reglage };

    void switch_mode();

    App* app_;
    Page page_ = Page::pause;
    bool fullscreen_ = false;
    int largeur_avant_;
    int hauteur_avant_;
    // The buttons of the frame under way, laid out at its start from the window's size.
    Boutons boutons_;
    // The labels never change: rendered once per opening.
    Surface texte_reglages_;
    Surface texte_quitter_;
    Surface texte_son_;
    Surface texte_ecran_;
};

}  // namespace korvel::menu_pause
