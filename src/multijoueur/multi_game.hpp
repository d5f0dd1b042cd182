// The shared run as a screen, shown when the room server says the room starts: each frame the
// local player's game moved by the keys held, the other player's marker, and the local
// position sent (see SharedRun, which the flow sets up and keeps). Keys are read as held
// keys, not as events.
#pragma once

#include "multijoueur/multi_screen.hpp"
#include "platform/events.hpp"
#include "platform/surface.hpp"

namespace korvel::multijoueur {

class MultiGame final : public MultiScreen {
public:
    explicit MultiGame(Multiplayer& flow) : MultiScreen(flow, STATE_MULTI_GAME) {}

    void draw(Surface& screen) override;

private:
    void step(const Surface& screen, double dt, const FrameInput& input) override;
};

}  // namespace korvel::multijoueur
