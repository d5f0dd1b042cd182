#include "main/road.hpp"

#include <memory>
#include <utility>

namespace korvel::shell {
namespace {

using Go = ui::Next::Go;

std::vector<IntroScreen> introductions(App& app) {
    std::vector<IntroScreen> intros;
    intros.reserve(LEVELS.size());
    for (const LevelSpec& level : LEVELS) intros.emplace_back(level.introduction, app.fonts(), app.clock());
    return intros;
}

// The place in LEVELS of the level whose introduction or play `state` is.
std::optional<std::size_t> level_of(ScreenState state) {
    for (std::size_t i = 0; i < LEVEL_STATES.size(); ++i) {
        if (state == LEVEL_STATES[i].introduction || state == LEVEL_STATES[i].play) return i;
    }
    return std::nullopt;
}

}  // namespace

Road::Road(App& app, multijoueur::ClientMaker maker, ScreenState start)
    : app_(&app),
      state_(start),
      look_(app.fonts(), app.resources()),
      multiplayer_(app.clock(), app.resources(), look_, std::move(maker)),
      title_(look_, multiplayer_),
      intros_(introductions(app)),
      level_(std::make_unique<LevelScreen>(app, LEVELS.at(level_of(start).value_or(0)))) {
    title_.refresh_layout(app.window().surface());
}

void Road::start_level(const LevelSpec& level) {
    level_ = std::make_unique<LevelScreen>(*app_, level);
    level_->setup(app_->window().surface());
}

ui::Screen& Road::current() {
    if (state_ == STATE_MENU) return title_;
    if (state_ == STATE_MULTIPLAYER) return multiplayer_;
    const std::size_t level = level_of(state_).value();
    if (state_ == LEVEL_STATES[level].introduction) return intros_[level];
    return *level_;
}

// The title menu, then for each level of the table its introduction and its play. A level
// is set up as its play state is entered; after the last level's play the road ends.
void Road::go_onward() {
    if (state_ == STATE_MENU) {
        state_ = LEVEL_STATES.front().introduction;
        return;
    }
    const std::optional<std::size_t> level = level_of(state_);
    if (!level) return;
    if (state_ == LEVEL_STATES[*level].introduction) {
        state_ = LEVEL_STATES[*level].play;
        start_level(LEVELS[*level]);
    } else if (*level + 1 < LEVELS.size()) {
        state_ = LEVEL_STATES[*level + 1].introduction;
    }
}

// Of the road's screens, only the multiplayer flow is shown by another (the title menu's
// button); the others are reached by the states' order and by the way back to the title.
void Road::show(ui::Screen& screen) {
    if (&screen != &multiplayer_) return;
    state_ = STATE_MULTIPLAYER;
    multiplayer_.enter();
}

ui::Next Road::follow(ui::Next next) {
    switch (next.go) {
        case Go::onward: go_onward(); break;
        case Go::title: state_ = STATE_MENU; break;
        case Go::show: show(*next.shown); break;
        default: return next;
    }
    return ui::Next::stay();
}

ui::Next Road::handle_event(const Event& event) { return follow(current().handle_event(event)); }

ui::Next Road::update(const Surface& screen, double dt, const FrameInput& input) {
    return follow(current().update(screen, dt, input));
}

void Road::draw(Surface& screen) { current().draw(screen); }

void Road::resized(const Surface& screen) {
    title_.resized(screen);
    for (IntroScreen& intro : intros_) intro.resized(screen);
}

void Road::uncovered(const Surface& screen) { title_.uncovered(screen); }

}  // namespace korvel::shell
