// A level as the shell plays it, made from its entry in LEVELS: the Game on the level's map;
// for a level with nothing to play yet, a black window.
//
// Escape in a level with a map opens the pause menu over it; in the black window it goes
// back to the title menu. Once the game says its level is won, the game's order of screens
// shows the next introduction in the same frame. The game is shared with that order, which
// keeps the current level's game after the screen has gone.
#pragma once

#include <memory>

#include "game/game.hpp"
#include "game/level.hpp"
#include "game/resolution2.hpp"
#include "platform/app.hpp"
#include "platform/events.hpp"
#include "platform/surface.hpp"
#include "ui/screen.hpp"

namespace korvel::shell {

class LevelScreen final : public ui::Screen {
public:
    // `game` is played as `level` (set up for it, or not ready); `app` must outlive the screen.
    LevelScreen(App& app, const LevelSpec& level, std::shared_ptr<Game> game)
        : app_(&app), level_(level), game_(std::move(game)) {}

    ui::Next handle_event(const Event& event) override;
    // One frame of the game on the frame's batch and held keys.
    ui::Next update(const Surface& screen, double dt, const FrameInput& input) override;
    void draw(Surface& screen) override;

private:
    App* app_;
    LevelSpec level_;
    std::shared_ptr<Game> game_;
};

}  // namespace korvel::shell
