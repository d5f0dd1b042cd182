#include "multijoueur/multi_game.hpp"

namespace korvel::multijoueur {

void MultiGame::start(const Surface& screen) { _setup_multi_game(session_->run, screen, *session_->files); }

void MultiGame::stop() {
    session_->run.game.reset();
    session_->run.other.reset();
}

ui::Next MultiGame::update(const Surface& screen, double dt, const FrameInput& input) {
    Session& s = *session_;
    _update_multi_game(s.run, screen, dt, input.held, s.connection.client(), *s.clock);
    return ui::Next::stay();
}

void MultiGame::draw(Surface& screen) { _draw_multi_game(session_->run, screen); }

}  // namespace korvel::multijoueur
