// The title menu: the background stretched over the window, the title and the two buttons,
// drawn with the menus' look (MenuLook). Its layout is the look's: the buttons are placed for
// the size the look was last laid out for, by the game's order of screens, which keeps the
// look between visits. "JOUER" goes onward along that order; "MULTIJOUEUR" starts a visit to
// the multiplayer screens.
#pragma once

#include "main/menu_look.hpp"
#include "platform/events.hpp"
#include "platform/geometry.hpp"
#include "platform/surface.hpp"
#include "ui/screen.hpp"

namespace korvel::shell {

class Road;

// The window's size at start-up, which the title menu is designed for.
inline constexpr int WIDTH = 1280;
inline constexpr int HEIGHT = 720;
inline constexpr int BUTTON_WIDTH = 260;
inline constexpr int BUTTON_HEIGHT = 70;

// Centred across the window the look is laid out for: "JOUER" 200 pixels above its bottom,
// "MULTIJOUEUR" 110.
Rect play_button_rect(const MenuLook& look);
Rect multi_button_rect(const MenuLook& look);

class TitleMenu final : public ui::Screen {
public:
    // `look` and `road` must outlive the menu.
    TitleMenu(MenuLook& look, Road& road) : look_(&look), road_(&road) {}

    // A mouse press, with any button, on "JOUER" or "MULTIJOUEUR".
    ui::Next handle_event(const Event& event) override;
    void draw(Surface& screen) override;

private:
    MenuLook* look_;
    Road* road_;
};

}  // namespace korvel::shell
