#include "multijoueur/multijoueur.hpp"

#include "platform/draw.hpp"

// Placeholder until multiplayer lands: the title background and the mode's title.
namespace korvel::multijoueur {
void enter() {}
void exit() {}
void handle_event(const Event&) {}
void update(Surface&, double) {}
void draw(Surface& screen, const Surface& background_image, const DrawTextFn& draw_text) {
    blit(background_image, screen, {0, 0});
    draw_text("MULTIJOUEUR", 70, kWhite, {screen.width() / 2, 140});
}
}  // namespace korvel::multijoueur
