// The title menu: the background stretched over the window, the title and the two buttons,
// and draw_text, the one-line text drawing that the multiplayer screens use too.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/events.hpp"
#include "platform/font.hpp"
#include "platform/geometry.hpp"
#include "platform/paths.hpp"
#include "platform/surface.hpp"
#include "ui/look.hpp"
#include "ui/screen.hpp"

namespace korvel::shell {

// The window's size at start-up, which the title menu is designed for.
inline constexpr int WIDTH = 1280;
inline constexpr int HEIGHT = 720;
inline constexpr int BUTTON_WIDTH = 260;
inline constexpr int BUTTON_HEIGHT = 70;

class TitleMenu final : public ui::Screen, public ui::TitleLook {
public:
    // `fonts` and `files` must outlive the menu.
    TitleMenu(Fonts& fonts, const Resources& files);

    // Lays the menu out for `screen`: the background (decoded once per path, only rescaled
    // after that) and the two buttons.
    void refresh_layout(const Surface& screen);

    // A mouse press, with any button, on "JOUER" or "MULTIJOUEUR".
    ui::Next handle_event(const Event& event) override;
    void draw(Surface& screen) override;
    // Laid out anew after a resize and after a screen over it closes (the window may have
    // changed mode under that one).
    void resized(const Surface& screen) override { refresh_layout(screen); }
    void uncovered(const Surface& screen) override { refresh_layout(screen); }

    const Surface& background_image() const override { return background_image_; }
    void draw_text(Surface& screen, std::string_view text, int size, Color color, Point pos) override;

    Rect play_button_rect() const { return play_button_rect_; }
    Rect multi_button_rect() const { return multi_button_rect_; }

private:
    Fonts* fonts_;
    const Resources* files_;
    // The decoded background picture and the file it came from.
    std::string source_path_;
    Surface source_;
    Surface background_image_;
    // Centred across the window: "JOUER" 200 pixels above its bottom, "MULTIJOUEUR" 110.
    static constexpr Rect play_button_for(int w, int h) {
        return {w / 2 - BUTTON_WIDTH / 2, h - 200, BUTTON_WIDTH, BUTTON_HEIGHT};
    }
    static constexpr Rect multi_button_for(int w, int h) {
        return {w / 2 - BUTTON_WIDTH / 2, h - 110, BUTTON_WIDTH, BUTTON_HEIGHT};
    }
    Rect play_button_rect_ = play_button_for(WIDTH, HEIGHT);
    Rect multi_button_rect_ = multi_button_for(WIDTH, HEIGHT);
    // Rendered text kept between frames: the menus draw the same few lines every frame.
    static constexpr std::size_t MAX_TEXTS = 256;
    std::map<std::tuple<std::string, int, std::uint32_t>, Surface> rendered_;
};

}  // namespace korvel::shell
