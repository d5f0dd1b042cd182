#include "main/title_menu.hpp"

#include "platform/draw.hpp"

namespace korvel::shell {

void TitleMenu::refresh_layout(const Surface& screen) {
    look_->refresh_layout(screen);
    play_button_rect_ = play_button_for(screen.width(), screen.height());
    multi_button_rect_ = multi_button_for(screen.width(), screen.height());
}

ui::Next TitleMenu::handle_event(const Event& event) {
    if (event.type == Event::Type::MouseDown) {
        if (play_button_rect_.contains(event.pos)) return ui::Next::to(ui::Next::Go::onward);
        if (multi_button_rect_.contains(event.pos)) return ui::Next::show(*multiplayer_);
    }
    return ui::Next::pass();
}

void TitleMenu::draw(Surface& screen) {
    MenuLook& look = *look_;
    blit(look.background_image(), screen, {0, 0});
    look.draw_text(screen, "KORVEL", 90, WHITE, {250, play_button_rect_.top - 380});
    fill_rounded_rect(screen, play_button_rect_, 14, BLACK);
    look.draw_text(screen, "JOUER", 45, WHITE, play_button_rect_.centre());
    fill_rounded_rect(screen, multi_button_rect_, 14, BLACK);
    look.draw_text(screen, "MULTIJOUEUR", 35, WHITE, multi_button_rect_.centre());
}

}  // namespace korvel::shell
