/*
 * Turns the two digit keys into the menu's choices, and draws them over the title menu's
 * background with the info line.
 */
#include "multijoueur/multi_menu.hpp"

#include "platform/draw.hpp"

namespace korvel::multijoueur {

ui::Next MultiMenu::key(const Event& event) {
    if (event.key == Key::Digit1) {
        // The room is asked for before the waiting screen shows; its code comes later in a created
        // message.
        session().create_room();
        return show(STATE_MULTI_WAIT);
    }
    if (event.key == Key::Digit2) return show(STATE_MULTI_JOIN);
    return ui::Next::stay();
}

void MultiMenu::draw(Surface& screen) {
    const Session& s = session();
    ui::Look& look = *s.look;
    const int cx = screen.width() / 2;
    blit(look.background_image(), screen, {0, 0});
    look.draw_text(screen, "MULTIJOUEUR", 70, WHITE, {cx, 140});
    look.draw_text(screen, "1 : Créer une partie", 35, WHITE, {cx, 280});
    look.draw_text(screen, "2 : Rejoindre avec un code", 35, WHITE, {cx, 330});
    look.draw_text(screen, s.info, 26, WHITE, {cx, 440});
}

}  // namespace korvel::multijoueur
