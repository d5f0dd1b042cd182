// A level as the shell plays it, made from its entry in LEVELS: the Game on the level's map;
// for a level with nothing to play yet, a black window.
//
// Escape in a level with a map opens the pause menu over it; in the black window it goes
// back to the title menu. Once the game says its level is won, the road goes on to the next
// introduction in the same frame.
#pragma once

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
    // Not set up yet: a game that is not ready. `app` must outlive the screen.
    LevelScreen(App& app, const LevelSpec& level);

    // The level's set-up for the window `screen` as it is now (Game::setup). A failed set-up
    // leaves the game not ready and says why on the console.
    void setup(const Surface& screen);

    ui::Next handle_event(const Event& event) override;
    // One frame of the game on the frame's batch and held keys.
    ui::Next update(const Surface& screen, double dt, const FrameInput& input) override;
    void draw(Surface& screen) override;

    Game& game() { return game_; }
    HoldTimer* hold_timer() { return game_.hold_timer ? &*game_.hold_timer : nullptr; }

private:
    App* app_;
    LevelSpec level_;
    Game game_;
};

}  // namespace korvel::shell
