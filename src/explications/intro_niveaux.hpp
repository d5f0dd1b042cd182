// The three level introduction screens: a dark red page with a typing dialogue box.
#pragma once

#include "platform/surface.hpp"

namespace korvel::intro_niveau1 {
void update_layout(Surface& screen);
void draw(Surface& screen);
}  // namespace korvel::intro_niveau1

namespace korvel::intro_niveau2 {
void update_layout(Surface& screen);
void draw(Surface& screen);
}  // namespace korvel::intro_niveau2

namespace korvel::intro_niveau3 {
void update_layout(Surface& screen);
void draw(Surface& screen);
}  // namespace korvel::intro_niveau3
