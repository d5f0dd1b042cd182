// The road: the order of the game's screens and the state they share across visits. The
// title menu, then for each level of LEVELS its introduction and its play, in the table's
// order; from the title menu, the multiplayer screens. It is no screen itself: the shell asks
// it which screen to show (the first, the one onward, the title menu) and shows that one on its
// stack, and the road walks the screen states as it answers.
//
// What outlives a visit to a screen is kept here for the whole run: the menus' look (the title
// menu's layout), one introduction per level (each keeps its box, so that coming back shows
// the text as far as it had been typed), the current level's game (a new one set up as its
// play state is entered) and the multiplayer flow (whose connection outlives a visit). The
// shell tells the road of every resize, which lays out the title menu and every introduction,
// shown or not, and of every screen popped, after which the title menu is laid out anew (the
// window may have changed mode under it; an introduction keeps its typing).
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "explications/intro_niveaux.hpp"
#include "game/game.hpp"
#include "game/level.hpp"
#include "game/resolution2.hpp"
#include "main/menu_look.hpp"
#include "multijoueur/multijoueur.hpp"
#include "platform/app.hpp"
#include "platform/surface.hpp"
#include "ui/screen.hpp"

namespace korvel::shell {

enum class ScreenState { menu, explanation1, game1, explanation2, game2, explanation3, game3, multiplayer };

inline constexpr ScreenState STATE_MENU = ScreenState::menu;
inline constexpr ScreenState STATE_EXPLANATION1 = ScreenState::explanation1;
inline constexpr ScreenState STATE_GAME1 = ScreenState::game1;
inline constexpr ScreenState STATE_EXPLANATION2 = ScreenState::explanation2;
inline constexpr ScreenState STATE_GAME2 = ScreenState::game2;
inline constexpr ScreenState STATE_EXPLANATION3 = ScreenState::explanation3;
inline constexpr ScreenState STATE_GAME3 = ScreenState::game3;
inline constexpr ScreenState STATE_MULTIPLAYER = ScreenState::multiplayer;

// The two screen states of each entry of LEVELS, in the table's order: its introduction,
// then its play.
struct LevelStates {
    ScreenState introduction;
    ScreenState play;
};
inline constexpr std::array<LevelStates, 3> LEVEL_STATES{{
    {STATE_EXPLANATION1, STATE_GAME1},
    {STATE_EXPLANATION2, STATE_GAME2},
    {STATE_EXPLANATION3, STATE_GAME3},
}};
static_assert(LEVEL_STATES.size() == LEVELS.size(), "two screen states for each level");

class Road {
public:
    // Lays the title menu out for `app`'s window, which must be open. `maker` is how the
    // multiplayer screens make their connection; `start` is the state to begin in (a level's
    // play state starts it not set up).
    Road(App& app, multijoueur::ClientMaker maker, ScreenState start);
    Road(const Road&) = delete;
    Road& operator=(const Road&) = delete;

    // A new screen of the current state.
    std::unique_ptr<ui::Screen> screen();
    // The moves, each answered with the screen now to show. Onward: the title menu, then for
    // each level its introduction and its play (set up as it is entered); nullptr after the
    // last level's play, where the road ends.
    std::unique_ptr<ui::Screen> onward();
    std::unique_ptr<ui::Screen> to_title();
    // A new visit to the multiplayer screens.
    std::unique_ptr<ui::Screen> to_multiplayer();

    // The player resized the window, which is now `screen`.
    void resized(const Surface& screen);
    // A screen pushed over another has been popped.
    void uncovered(const Surface& screen);

    // The current level becomes a new one set up from `level`, which the level's screen made
    // next plays (a level's screen already shown keeps the game it was made with).
    void start_level(const LevelSpec& level);

    ScreenState state() const { return state_; }
    Game& current_game() { return *game_; }
    HoldTimer* hold_timer() { return game_->hold_timer ? &*game_->hold_timer : nullptr; }
    MenuLook& look() { return look_; }
    Introduction& intro(int niveau) { return intros_.at(static_cast<std::size_t>(niveau - 1)); }
    multijoueur::Multiplayer& multiplayer() { return multiplayer_; }

private:
    App* app_;
    ScreenState state_;
    MenuLook look_;
    multijoueur::Multiplayer multiplayer_;
    std::vector<Introduction> intros_;
    // Shared with the level's screen while it is shown; kept here after.
    std::shared_ptr<Game> game_ = std::make_shared<Game>();
};

}  // namespace korvel::shell
