#include "explications/intro_niveaux.hpp"

#include "platform/draw.hpp"

// Placeholders until the story screens land: the dark red page alone.
namespace korvel {
namespace intro_niveau1 {
void update_layout(Surface&) {}
void draw(Surface& screen) { fill(screen, {70, 10, 10}); }
}  // namespace intro_niveau1
namespace intro_niveau2 {
void update_layout(Surface&) {}
void draw(Surface& screen) { fill(screen, {70, 10, 10}); }
}  // namespace intro_niveau2
namespace intro_niveau3 {
void update_layout(Surface&) {}
void draw(Surface& screen) { fill(screen, {70, 10, 10}); }
}  // namespace intro_niveau3
}  // namespace korvel
