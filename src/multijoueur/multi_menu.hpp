// The multiplayer menu: "1" asks the room server for a new room and shows the waiting screen,
// "2" shows the join screen. It is drawn over the title menu's background picture.
#pragma once

#include "multijoueur/multi_screen.hpp"
#include "platform/events.hpp"
#include "platform/surface.hpp"
#include "ui/screen.hpp"

namespace korvel::multijoueur {

class MultiMenu final : public MultiScreen {
public:
    explicit MultiMenu(Multiplayer& flow) : MultiScreen(flow, STATE_MULTI_MENU) {}

    void draw(Surface& screen) override;

private:
    ui::Next key(const Event& event) override;
};

}  // namespace korvel::multijoueur
