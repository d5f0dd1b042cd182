// The waiting screen, while the room server makes or joins the room and the other player
// comes: the room's code to share once the server has given it, and the info line. Keys do
// nothing here; the server's messages move on from it.
#pragma once

#include "multijoueur/session.hpp"
#include "platform/events.hpp"
#include "platform/surface.hpp"
#include "ui/screen.hpp"

namespace korvel::multijoueur {

class MultiWait final : public ui::Screen {
public:
    // `session` must outlive the screen.
    explicit MultiWait(const Session& session) : session_(&session) {}

    ui::Next handle_event(const Event& /*event*/) override { return ui::Next::stay(); }
    void draw(Surface& screen) override;

private:
    const Session* session_;
};

}  // namespace korvel::multijoueur
