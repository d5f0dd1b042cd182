// The shared run as a screen: set up when the room server says the room starts, then each
// frame the local player's game moved by the keys held, the other player's marker, and the
// local position sent (see SharedRun). Keys are read as held keys, not as events.
#pragma once

#include "multijoueur/session.hpp"
#include "platform/events.hpp"
#include "platform/surface.hpp"
#include "ui/screen.hpp"

namespace korvel::multijoueur {

class MultiGame final : public ui::Screen {
public:
    // `session` must outlive the screen.
    explicit MultiGame(Session& session) : session_(&session) {}

    // A new run on the shared level's map, laid out for `screen`.
    void start(const Surface& screen);
    // The run is dropped.
    void stop();

    ui::Next handle_event(const Event& /*event*/) override { return ui::Next::stay(); }
    ui::Next update(const Surface& screen, double dt, const FrameInput& input) override;
    void draw(Surface& screen) override;

private:
    Session* session_;
};

}  // namespace korvel::multijoueur
