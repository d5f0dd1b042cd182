/*
 * Places the title menu's two buttons from the size that the look's background was last scaled to,
 * and turns a press on either button into a move along the road. Drawing puts down the background,
 * then the title, then each button with its label.
 */
#include "main/title_menu.hpp"

#include "main/road.hpp"
#include "platform/draw.hpp"

namespace korvel::shell {

Rect play_button_rect(const MenuLook& look) {
    const Surface& laid_out = look.background_image();
    // For a 1280×720 layout this gives x = 640 − 130 = 510 and y = 520; the multiplayer button
    // below it gets y = 610, leaving a 20-pixel gap.
    return {laid_out.width() / 2 - BUTTON_WIDTH / 2, laid_out.height() - 200, BUTTON_WIDTH, BUTTON_HEIGHT};
}

Rect multi_button_rect(const MenuLook& look) {
    const Surface& laid_out = look.background_image();
    return {laid_out.width() / 2 - BUTTON_WIDTH / 2, laid_out.height() - 110, BUTTON_WIDTH, BUTTON_HEIGHT};
}

ui::Next TitleMenu::handle_event(const Event& event) {
    if (event.type == Event::Type::MouseDown) {
        // "JOUER" leaves the move to the shell; "MULTIJOUEUR" moves the road itself now and hands
        // back its screen to show.
        if (play_button_rect(*look_).contains(event.pos)) return ui::Next::to(ui::Next::Go::onward);
        if (multi_button_rect(*look_).contains(event.pos)) return ui::Next::show(road_->to_multiplayer());
    }
    // Anything else, a close request or a resize among them, is left for the shell.
    return ui::Next::pass();
}

void TitleMenu::draw(Surface& screen) {
    MenuLook& look = *look_;
    const Rect play = play_button_rect(look);
    const Rect multi = multi_button_rect(look);
    blit(look.background_image(), screen, {0, 0});
    // The title sits at x = 250, 380 pixels above the play button's top: y = 140 at 720 high.
    look.draw_text(screen, "KORVEL", 90, WHITE, {250, play.top - 380});
    fill_rounded_rect(screen, play, 14, BLACK);
    look.draw_text(screen, "JOUER", 45, WHITE, play.centre());
    fill_rounded_rect(screen, multi, 14, BLACK);
    look.draw_text(screen, "MULTIJOUEUR", 35, WHITE, multi.centre());
}

}  // namespace korvel::shell
