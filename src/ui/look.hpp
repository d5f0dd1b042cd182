// What the screens share of the game's look: the font family of every text, and the menus'
// look, which the title menu and the multiplayer screens are both drawn with (the background
// picture as last laid out for the window, and one line of bold text).
#pragma once

#include <string_view>

#include "platform/geometry.hpp"
#include "platform/surface.hpp"

namespace korvel::ui {

// The family of every text the game draws.
inline constexpr std::string_view FONT_FAMILY = "arial";

class Look {
public:
    virtual const Surface& background_image() const = 0;
    // One line in the bold FONT_FAMILY at `size` pixels, in `color`, centred on `pos` of
    // `screen`; an empty text draws nothing.
    virtual void draw_text(Surface& screen, std::string_view text, int size, Color color, Point pos) = 0;

protected:
    ~Look() = default;
};

}  // namespace korvel::ui
