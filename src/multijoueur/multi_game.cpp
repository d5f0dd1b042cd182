/*
 * Passes each frame's update and drawing to the shared run kept in the flow's session.
 */
#include "multijoueur/multi_game.hpp"

namespace korvel::multijoueur {

void MultiGame::step(const Surface& screen, double dt, const FrameInput& input) {
    Session& s = session();
    // Only held keys move the game; the clock paces the position sends.
    _update_multi_game(s.run, screen, dt, input.held, s.connection.client(), *s.clock);
}

void MultiGame::draw(Surface& screen) { _draw_multi_game(session().run, screen); }

}  // namespace korvel::multijoueur
