/*
 * Walks the road's screen states and makes each state's screen on request: the title menu, the
 * multiplayer flow's screen, a level's kept introduction, or a level screen that shares the
 * current game. Each move sets the new state first and then builds its screen. Entering a play
 * state replaces the game before that state's screen is made.
 */
#include "main/road.hpp"

#include <optional>
#include <utility>

#include "main/level_screen.hpp"
#include "main/title_menu.hpp"

namespace korvel::shell {
namespace {

// One introduction per LEVELS entry, in the table's order, so intros_[i] belongs to LEVELS[i].
std::vector<Introduction> introductions(App& app) {
    std::vector<Introduction> intros;
    intros.reserve(LEVELS.size());
    for (const LevelSpec& level : LEVELS) intros.emplace_back(level.introduction, app.fonts(), app.clock());
    return intros;
}

// The place in LEVELS of the level whose introduction or play `state` is.
std::optional<std::size_t> level_of(ScreenState state) {
    // The menu and multiplayer states appear in no entry and give nullopt.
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
      intros_(introductions(app)) {
    look_.refresh_layout(app.window().surface());
}

void Road::start_level(const LevelSpec& level) {
    game_ = std::make_shared<Game>();
    // A level that is not playable still gets a fresh game, left unset, so the previous level's
    // game is never shown under its entry.
    if (level.playable()) game_->setup(app_->window().surface(), app_->resources(), level);
}

std::unique_ptr<ui::Screen> Road::screen() {
    if (state_ == STATE_MENU) return std::make_unique<TitleMenu>(look_, *this);
    if (state_ == STATE_MULTIPLAYER) return multiplayer_.screen();
    // Every state other than menu and multiplayer is in LEVEL_STATES, so value() finds a level
    // here.
    const std::size_t level = level_of(state_).value();
    if (state_ == LEVEL_STATES[level].introduction) return std::make_unique<IntroScreen>(intros_[level]);
    return std::make_unique<LevelScreen>(*app_, LEVELS[level], game_);
}

std::unique_ptr<ui::Screen> Road::onward() {
    if (state_ == STATE_MENU) {
        state_ = LEVEL_STATES.front().introduction;
        return screen();
    }
    const std::optional<std::size_t> level = level_of(state_);
    // In the multiplayer state there is no onward move; nullptr leaves the shown screen in place.
    if (!level) return nullptr;
    if (state_ == LEVEL_STATES[*level].introduction) {
        state_ = LEVEL_STATES[*level].play;
        start_level(LEVELS[*level]);
        return screen();
    }
    // After the last level's play (index 2 of 3 entries), the road ends and the state stays where
    // it is.
    if (*level + 1 == LEVELS.size()) return nullptr;
    state_ = LEVEL_STATES[*level + 1].introduction;
    return screen();
}

std::unique_ptr<ui::Screen> Road::to_title() {
    state_ = STATE_MENU;
    return screen();
}

std::unique_ptr<ui::Screen> Road::to_multiplayer() {
    state_ = STATE_MULTIPLAYER;
    // The flow is entered before its screen is made, so that screen belongs to the new visit.
    multiplayer_.enter();
    return screen();
}

void Road::resized(const Surface& screen) {
    look_.refresh_layout(screen);
    for (Introduction& intro : intros_) intro.update_layout(screen);
}

void Road::uncovered(const Surface& screen) { look_.refresh_layout(screen); }

}  // namespace korvel::shell
