// The shell: the frame loop, the eight screen states and their transitions.
//
// main() makes the App (the platform) and one Shell on it; the Shell owns every screen: the
// title menu, the three introductions, the current level's game and its stillness timer,
// the multiplayer screens. Tests make their own on an App with a fake clock and scripted
// input, and drive the real frame step by step.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "explications/intro_niveaux.hpp"
#include "game/game.hpp"
#include "game/level.hpp"
#include "game/resolution2.hpp"
#include "main/title_menu.hpp"
#include "multijoueur/multijoueur.hpp"
#include "platform/app.hpp"
#include "platform/clock.hpp"
#include "platform/events.hpp"
#include "platform/surface.hpp"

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

inline constexpr int WIDTH = 1280;
inline constexpr int HEIGHT = 720;
inline constexpr int FPS = 60;
inline constexpr const char* TITLE = "KORVEL";

// Starts the looping music, or prints "Musique indisponible: <cause>" and goes on.
void start_music_or_report(Audio& audio, const std::string& path);

class Shell {
public:
    // Starts the music, opens the window and lays the title menu out. `maker` is how the
    // multiplayer screens make their connection (the default: to the room server).
    explicit Shell(App& app, multijoueur::ClientMaker maker = {});
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Frames until the player quits (a close request, SIGTERM or SIGINT). "Quitter" in the
    // pause menu ends it by throwing menu_pause::QuitGame.
    void run();
    // One frame: tick the clock, then the event, update and draw steps.
    void run_frame();
    void handle_events();
    void handle_menu_click(Point mouse_pos);
    void start_game();
    // The current game becomes a new Game set up on `level`; a level won by stillness also
    // gets a new stillness timer.
    void start_level(const LevelSpec& level);
    void update();
    void draw();
    void refresh_layout();

    ScreenState game_state() const { return game_state_; }
    bool running() const { return running_; }
    double dt() const { return dt_; }
    Surface& screen() { return *screen_; }
    Game& current_game() { return *game_; }
    HoldTimer* hold_timer() { return hold_timer_ ? &*hold_timer_ : nullptr; }
    TitleMenu& title() { return title_; }
    IntroScreen& intro(int niveau) { return intros_.at(static_cast<std::size_t>(niveau - 1)); }
    multijoueur::Multiplayer& multiplayer() { return multiplayer_; }
    // The title menu's text drawing on this window, for the multiplayer screens.
    multijoueur::DrawTextFn text_drawer();

    // Tests only: put the shell on a screen state directly.
    void set_state_for_tests(ScreenState s) { game_state_ = s; }

private:
    App& app_;
    ScreenState game_state_ = STATE_MENU;
    bool running_ = true;
    Surface* screen_;
    FrameClock clock_;
    double dt_ = 0.0;
    // This frame's events and held keys, taken once in the event step.
    FrameInput input_;
    std::unique_ptr<Game> game_ = std::make_unique<Game>();
    std::optional<HoldTimer> hold_timer_;
    TitleMenu title_;
    std::array<IntroScreen, 3> intros_;
    multijoueur::Multiplayer multiplayer_;
};

}  // namespace korvel::shell
