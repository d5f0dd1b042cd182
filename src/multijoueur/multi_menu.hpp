// The multiplayer menu: "1" asks the room server for a new room and shows the waiting screen,
// "2" shows the join screen. It is drawn over the title menu's background picture.
#pragma once

#include "multijoueur/session.hpp"
#include "platform/events.hpp"
#include "platform/surface.hpp"
#include "ui/screen.hpp"

namespace korvel::multijoueur {

class MultiMenu final : public ui::Screen {
public:
    // `session`, `join` and `wait` must outlive the menu.
    MultiMenu(Session& session, ui::Screen& join, ui::Screen& wait) : session_(&session), join_(&join), wait_(&wait) {}

    // The room is forgotten; the info line says the keys.
    void enter() override;
    // A key-down (the only events the multiplayer screens are offered).
    ui::Next handle_event(const Event& event) override;
    void draw(Surface& screen) override;

private:
    Session* session_;
    ui::Screen* join_;
    ui::Screen* wait_;
};

}  // namespace korvel::multijoueur
