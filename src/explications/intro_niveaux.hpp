// The three level introduction screens: a dark red page with a typing dialogue box.
//
// The three screens differ only by their text. Each keeps one box for the whole run: built
// by its first layout (the first draw, or a resize the shell handles, whichever comes
// first), replaced only by the next layout, and left as it is while the screen is not
// shown, so that coming back shows the text as far as it had been typed.
#pragma once

#include <string_view>

#include "explications/explication.hpp"
#include "platform/surface.hpp"

namespace korvel::intro_niveau1 {
// Lays the screen out for the surface's size and builds a new box (typing starts over).
void update_layout(Surface& screen);
// One frame: the page, one typing step at most, the box.
void draw(Surface& screen);
std::string_view texte();
// The current box, or nullptr before the first layout.
const DialogueBox* dialogue();
// Tests only: back to the start of the run (no box).
void reset_for_tests();
}  // namespace korvel::intro_niveau1

namespace korvel::intro_niveau2 {
void update_layout(Surface& screen);
void draw(Surface& screen);
std::string_view texte();
const DialogueBox* dialogue();
void reset_for_tests();
}  // namespace korvel::intro_niveau2

namespace korvel::intro_niveau3 {
void update_layout(Surface& screen);
void draw(Surface& screen);
std::string_view texte();
const DialogueBox* dialogue();
void reset_for_tests();
}  // namespace korvel::intro_niveau3
