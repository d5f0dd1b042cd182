// What the screens share of the game's look: the font family of every text, and the title
// menu's look, which the multiplayer screens are drawn with too (its background picture as
// last laid out for the window, and its one line of bold text).
#pragma once

#include <string_view>

#include "platform/geometry.hpp"
#include "platform/surface.hpp"

namespace korvel::ui {

// The family of every text the game draws.
inline constexpr std::string_view FONT_FAMILY = "arial";

class TitleLook {
public:
    virtual const Surface& background_image() const = 0;
    // One line in the bold FONT_FAMILY at `size` pixels, in `color`, centred on `pos` of
    // `screen`; an empty text draws nothing.
    virtual void draw_text(Surface& screen, std::string_view text, int size, Color color, Point pos) = 0;

protected:
    ~TitleLook() = default;
};

}  // namespace korvel::ui
