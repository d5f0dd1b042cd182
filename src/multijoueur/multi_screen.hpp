// What the four multiplayer screens (the menu, the join screen, the waiting screen and the
// shared run) do alike on the shell's stack, written once: Escape leaves the room for the
// title menu; every other event that is not a key-down is taken and dropped, a close request
// and a resize included; the room server's messages are read once a frame, before the
// update, and when they move the flow on (the run starts, the other player leaves, the
// connection fails) the screen they lead to is shown in this one's place and takes this
// frame's update; SIGTERM or SIGINT leave the room first.
//
// Each screen is made anew for each showing (Multiplayer::screen) and keeps nothing of its
// own: what lasts is the flow's.
#pragma once

#include <memory>

#include "multijoueur/multijoueur.hpp"
#include "multijoueur/session.hpp"
#include "platform/events.hpp"
#include "platform/surface.hpp"
#include "ui/screen.hpp"

namespace korvel::multijoueur {

class MultiScreen : public ui::Screen {
public:
    ui::Next handle_event(const Event& event) final;
    ui::Next update(const Surface& screen, double dt, const FrameInput& input) final;
    ui::Next end() final;

    // The screen of `state`, on `flow`, which must outlive it.
    static std::unique_ptr<MultiScreen> make(Multiplayer& flow, SubState state);

protected:
    MultiScreen(Multiplayer& flow, SubState state) : flow_(&flow), state_(state) {}

    // A key-down other than Escape.
    virtual ui::Next key(const Event& /*event*/) { return ui::Next::stay(); }
    // This screen's part of the update, once the messages have been read.
    virtual void step(const Surface& /*screen*/, double /*dt*/, const FrameInput& /*input*/) {}

    // The flow moves on to `state`, whose screen is shown in this one's place.
    ui::Next show(SubState state);

    Multiplayer& flow() { return *flow_; }
    Session& session() { return flow_->session(); }

private:
    Multiplayer* flow_;
    SubState state_;
};

}  // namespace korvel::multijoueur
