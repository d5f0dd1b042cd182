/*
 * Hosts one level: Escape returns to the title for a level without a map and opens the pause menu
 * otherwise. update runs the game and moves onward once it is won; draw paints the game, or black
 * when there is no map.
 */
#include "main/level_screen.hpp"

#include <memory>

#include "menu_pause/menu_pause.hpp"
#include "platform/draw.hpp"

namespace korvel::shell {

ui::Next LevelScreen::handle_event(const Event& event) {
    if (!event.is_key_down(Key::Escape)) return ui::Next::pass();
    if (!level_.playable()) return ui::Next::to(ui::Next::Go::title);
    return ui::Next::open(std::make_unique<menu_pause::MenuPause>(*app_));
}

ui::Next LevelScreen::update(const Surface& screen, double dt, const FrameInput& input) {
    // A level without a map has no Game to update.
    if (!level_.playable()) return ui::Next::stay();
    game_->update(screen, dt, input.held, input.events);
    return game_->take_won() ? ui::Next::to(ui::Next::Go::onward) : ui::Next::stay();
}

void LevelScreen::draw(Surface& screen) {
    if (level_.playable()) {
        game_->draw(screen);
    } else {
        fill(screen, BLACK);
    }
}

}  // namespace korvel::shell
