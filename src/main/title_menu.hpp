// The title menu: the background stretched over the window, the title and the two buttons,
// drawn with the menus' look (MenuLook), which it lays out for the window. "JOUER" goes
// onward along the road; "MULTIJOUEUR" shows the screen it was given for it.
#pragma once

#include "main/menu_look.hpp"
#include "platform/events.hpp"
#include "platform/geometry.hpp"
#include "platform/surface.hpp"
#include "ui/screen.hpp"

namespace korvel::shell {

// The window's size at start-up, which the title menu is designed for.
inline constexpr int WIDTH = 1280;
inline constexpr int HEIGHT = 720;
inline constexpr int BUTTON_WIDTH = 260;
inline constexpr int BUTTON_HEIGHT = 70;

class TitleMenu final : public ui::Screen {
public:
    // `look` and `multiplayer` must outlive the menu.
    TitleMenu(MenuLook& look, ui::Screen& multiplayer) : look_(&look), multiplayer_(&multiplayer) {}

    // Lays the menu out for `screen`: the look's background and the two buttons.
    void refresh_layout(const Surface& screen);

    // A mouse press, with any button, on "JOUER" or "MULTIJOUEUR".
    ui::Next handle_event(const Event& event) override;
    void draw(Surface& screen) override;
    // Laid out anew after a resize and after a screen over it closes (the window may have
    // changed mode under that one).
    void resized(const Surface& screen) override { refresh_layout(screen); }
    void uncovered(const Surface& screen) override { refresh_layout(screen); }

    const Surface& background_image() const { return look_->background_image(); }

    Rect play_button_rect() const { return play_button_rect_; }
    Rect multi_button_rect() const { return multi_button_rect_; }

private:
    MenuLook* look_;
    ui::Screen* multiplayer_;
    // Centred across the window: "JOUER" 200 pixels above its bottom, "MULTIJOUEUR" 110.
    static constexpr Rect play_button_for(int w, int h) {
        return {w / 2 - BUTTON_WIDTH / 2, h - 200, BUTTON_WIDTH, BUTTON_HEIGHT};
    }
    static constexpr Rect multi_button_for(int w, int h) {
        return {w / 2 - BUTTON_WIDTH / 2, h - 110, BUTTON_WIDTH, BUTTON_HEIGHT};
    }
    Rect play_button_rect_ = play_button_for(WIDTH, HEIGHT);
    Rect multi_button_rect_ = multi_button_for(WIDTH, HEIGHT);
};

}  // namespace korvel::shell
