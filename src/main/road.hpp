// The road: the screen at the bottom of the shell's stack, which walks the game's screen
// states. The title menu, then for each level of LEVELS its introduction and its play, in
// the table's order; from the title menu, the multiplayer screens.
//
// The road owns the screens of its states for the whole run: the title menu, one
// introduction per level (each keeps its box, so that coming back shows the text as far as
// it had been typed), the current level (a new one set up as its play state is entered) and
// the multiplayer flow (whose connection outlives a visit), and the menus' look that the title
// menu and the multiplayer screens share. It offers each event, update and drawing to the
// screen of the current state and takes the moves that screen asks for (onward, back to the
// title, another of its screens shown) itself, within the same frame; everything else it asks
// goes on to the shell. The screens that lay themselves out for the window (the title menu and
// the introductions) are told of every resize and of a screen popped from over the road.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "explications/intro_niveaux.hpp"
#include "game/game.hpp"
#include "game/level.hpp"
#include "game/resolution2.hpp"
#include "main/level_screen.hpp"
#include "main/menu_look.hpp"
#include "main/title_menu.hpp"
#include "multijoueur/multijoueur.hpp"
#include "platform/app.hpp"
#include "platform/events.hpp"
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

class Road final : public ui::Screen {
public:
    // Lays the title menu out for `app`'s window, which must be open. `maker` is how the
    // multiplayer screens make their connection; `start` is the state to begin in (a level's
    // play state starts it not set up).
    Road(App& app, multijoueur::ClientMaker maker, ScreenState start);
    Road(const Road&) = delete;
    Road& operator=(const Road&) = delete;

    ui::Next handle_event(const Event& event) override;
    ui::Next update(const Surface& screen, double dt, const FrameInput& input) override;
    void draw(Surface& screen) override;
    ui::Next end() override { return current().end(); }
    // The title menu and every introduction, shown or not.
    void resized(const Surface& screen) override;
    // The title menu only: an introduction's box keeps its typing.
    void uncovered(const Surface& screen) override;

    // The current level becomes a new one set up from `level`.
    void start_level(const LevelSpec& level);

    ScreenState state() const { return state_; }
    Game& current_game() { return level_->game(); }
    HoldTimer* hold_timer() { return level_->hold_timer(); }
    TitleMenu& title() { return title_; }
    MenuLook& look() { return look_; }
    IntroScreen& intro(int niveau) { return intros_.at(static_cast<std::size_t>(niveau - 1)); }
    multijoueur::Multiplayer& multiplayer() { return multiplayer_; }

private:
    ui::Screen& current();
    // Takes the road's own moves; what is left is the shell's.
    ui::Next follow(ui::Next next);
    void go_onward();
    void show(ui::Screen& screen);

    App* app_;
    ScreenState state_;
    MenuLook look_;
    multijoueur::Multiplayer multiplayer_;
    TitleMenu title_;
    std::vector<IntroScreen> intros_;
    std::unique_ptr<LevelScreen> level_;
};

}  // namespace korvel::shell
