// The waiting screen, while the room server makes or joins the room and the other player
// comes: the room's code to share once the server has given it, and the info line. Keys do
// nothing here; the server's messages move on from it.
#pragma once

#include "multijoueur/multi_screen.hpp"
#include "platform/surface.hpp"

namespace korvel::multijoueur {

class MultiWait final : public MultiScreen {
public:
    explicit MultiWait(Multiplayer& flow) : MultiScreen(flow, STATE_MULTI_WAIT) {}

    void draw(Surface& screen) override;
};

}  // namespace korvel::multijoueur
