#include "multijoueur/multi_screen.hpp"

#include "multijoueur/multi_game.hpp"
#include "multijoueur/multi_join.hpp"
#include "multijoueur/multi_menu.hpp"
#include "multijoueur/multi_wait.hpp"

namespace korvel::multijoueur {

std::unique_ptr<MultiScreen> MultiScreen::make(Multiplayer& flow, SubState state) {
    switch (state) {
        case STATE_MULTI_JOIN: return std::make_unique<MultiJoin>(flow);
        case STATE_MULTI_WAIT: return std::make_unique<MultiWait>(flow);
        case STATE_MULTI_GAME: return std::make_unique<MultiGame>(flow);
        case STATE_MULTI_MENU: break;
    }
    return std::make_unique<MultiMenu>(flow);
}

ui::Next MultiScreen::show(SubState state) {
    flow_->go_to(state);
    return ui::Next::show(make(*flow_, state));
}

ui::Next MultiScreen::handle_event(const Event& event) {
    if (event.is_key_down(Key::Escape)) {
        flow_->exit();
        return ui::Next::to(ui::Next::Go::title);
    }
    // Only key-downs count here: a close request and a resize are ignored, not the shell's.
    if (event.type != Event::Type::KeyDown) return ui::Next::stay();
    return key(event);
}

ui::Next MultiScreen::update(const Surface& screen, double dt, const FrameInput& input) {
    flow_->read_messages(screen);
    if (flow_->state() == state_) {
        step(screen, dt, input);
        return ui::Next::stay();
    }
    // The messages moved the flow on: the screen they lead to takes this frame's update,
    // without reading them again.
    std::unique_ptr<MultiScreen> next = make(*flow_, flow_->state());
    next->step(screen, dt, input);
    return ui::Next::show(std::move(next));
}

ui::Next MultiScreen::end() {
    flow_->exit();
    return ui::Next::to(ui::Next::Go::end);
}

}  // namespace korvel::multijoueur
