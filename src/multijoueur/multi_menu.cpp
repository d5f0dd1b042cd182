#include "multijoueur/multi_menu.hpp"

#include "platform/draw.hpp"

namespace korvel::multijoueur {

void MultiMenu::enter() {
    session_->room_code.clear();
    session_->player_id.reset();
    session_->info = "1: Créer | 2: Rejoindre | ESC: Retour";
}

ui::Next MultiMenu::handle_event(const Event& event) {
    if (event.key == Key::Digit1) {
        session_->create_room();
        return ui::Next::show(*wait_);
    }
    if (event.key == Key::Digit2) return ui::Next::show(*join_);
    return ui::Next::stay();
}

void MultiMenu::draw(Surface& screen) {
    ui::Look& look = *session_->look;
    const int cx = screen.width() / 2;
    blit(look.background_image(), screen, {0, 0});
    look.draw_text(screen, "MULTIJOUEUR", 70, WHITE, {cx, 140});
    look.draw_text(screen, "1 : Créer une partie", 35, WHITE, {cx, 280});
    look.draw_text(screen, "2 : Rejoindre avec un code", 35, WHITE, {cx, 330});
    look.draw_text(screen, session_->info, 26, WHITE, {cx, 440});
}

}  // namespace korvel::multijoueur
