// The multiplayer screens: the multiplayer menu, the join screen, the waiting screen and
// the shared run, with the connection to the room server.
#pragma once

#include <functional>
#include <string_view>

#include "platform/events.hpp"
#include "platform/geometry.hpp"
#include "platform/surface.hpp"

namespace korvel::multijoueur {

// The title menu's text drawing, handed in by the shell.
using DrawTextFn = std::function<void(std::string_view text, int size, Color color, Point pos)>;

void enter();
void exit();
void handle_event(const Event& event);
void update(Surface& screen, double dt);
void draw(Surface& screen, const Surface& background_image, const DrawTextFn& draw_text);

}  // namespace korvel::multijoueur
