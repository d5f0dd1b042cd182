// The title menu: the background stretched over the window, the title and the two buttons,
// and draw_text, the one-line text drawing that the multiplayer screens use too.
#pragma once

#include <string_view>

#include "platform/geometry.hpp"
#include "platform/surface.hpp"

namespace korvel::shell {

inline constexpr int BUTTON_WIDTH = 260;
inline constexpr int BUTTON_HEIGHT = 70;
inline constexpr int BUTTON_Y = 720 - 200;
using korvel::BLACK;
using korvel::WHITE;

void refresh_layout();
void draw_menu();
// Bold "arial" text centred on `pos` of the current window surface; empty text draws nothing.
void draw_text(std::string_view text, int size, Color color, Point pos);

Rect play_button_rect();
Rect multi_button_rect();
const Surface& background_image();

}  // namespace korvel::shell
