/*
 * Draws the waiting screen; keys fall to the base class, which ignores them.
 */
#include "multijoueur/multi_wait.hpp"

#include "platform/draw.hpp"

namespace korvel::multijoueur {

void MultiWait::draw(Surface& screen) {
    const Session& s = session();
    ui::Look& look = *s.look;
    const int cx = screen.width() / 2;
    fill(screen, {10, 10, 10});
    look.draw_text(screen, "EN ATTENTE...", 70, WHITE, {cx, 140});
    // The code lines wait for the server's created or joined message; a code that was not text
    // stays empty.
    if (!s.room_code.empty()) {
        look.draw_text(screen, "Code : " + s.room_code, 45, WHITE, {cx, 260});
        look.draw_text(screen, "Partage ce code à ton ami", 28, WHITE, {cx, 340});
    }
    look.draw_text(screen, s.info, 26, WHITE, {cx, 440});
}

}  // namespace korvel::multijoueur
