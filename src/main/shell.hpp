// The shell: the frame loop, the eight screen states and their transitions.
//
// main() makes the App (the platform) and one Shell on it; the Shell owns every screen: the
// title menu, the introductions, the current level, the multiplayer screens, and the screen
// open over a level (the pause menu), if any. It runs one frame loop and dispatches each
// frame to the screen of the current state; the screens say what comes next (ui::Next), and
// the shell walks the road through LEVELS: the title menu, then for each level its
// introduction and its play. Tests make their own on an App with a fake clock and scripted
// input, and drive the real frame step by step.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "explications/intro_niveaux.hpp"
#include "game/game.hpp"
#include "game/level.hpp"
#include "game/resolution2.hpp"
#include "main/level_screen.hpp"
#include "main/title_menu.hpp"
#include "multijoueur/multijoueur.hpp"
#include "platform/app.hpp"
#include "platform/clock.hpp"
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

inline constexpr int FPS = 60;
inline constexpr const char* TITLE = "KORVEL";

// Starts the looping music, or prints "Musique indisponible: <cause>" and goes on.
void start_music_or_report(Audio& audio, const std::string& path);

class Shell {
public:
    // Starts the music, opens the window and lays the title menu out. `maker` is how the
    // multiplayer screens make their connection (the default: to the room server); `start`
    // is the screen state to begin in (the title menu; a level's state starts it not set up).
    explicit Shell(App& app, multijoueur::ClientMaker maker = {}, ScreenState start = STATE_MENU);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Frames until the player quits: a close request, "Quitter" in the pause menu, SIGTERM
    // or SIGINT.
    void run();
    // One frame: the pause menu's while it is open; otherwise the clock's tick, then the
    // event, update and draw steps of the current screen.
    void run_frame();
    // True while a frame of the current screen waits for the screen opened over it to close.
    bool frame_interrupted() const { return !quit_now_ && (overlay_.has_value() || interrupted_); }
    // The screen open over the current one, or nullptr.
    const ui::Screen* overlay() const { return overlay_ ? overlay_->screen.get() : nullptr; }

    // The frame's steps. The event step takes a new batch, or goes on with the batch that
    // the pause menu interrupted.
    void handle_events();
    void update();
    void draw();
    // The current level becomes a new one set up from `level`.
    void start_level(const LevelSpec& level);
    void refresh_layout();

    ScreenState game_state() const { return game_state_; }
    bool running() const { return running_; }
    double dt() const { return dt_; }
    Surface& screen() { return app_.window().surface(); }
    Game& current_game() { return level_->game(); }
    HoldTimer* hold_timer() { return level_->hold_timer(); }
    TitleMenu& title() { return title_; }
    IntroScreen& intro(int niveau) { return intros_.at(static_cast<std::size_t>(niveau - 1)); }
    multijoueur::Multiplayer& multiplayer() { return multiplayer_; }

private:
    // A screen open over the current one, with the clock that paces its frames.
    struct Overlay {
        std::unique_ptr<ui::Screen> screen;
        FrameClock clock;
        double dt = 0.0;  // since its previous frame
        bool closing = false;
    };

    ui::Screen& current();
    // Carries out what a screen asked; false when the rest of the batch is not to be handled
    // now (a screen opened over this one, the events dropped, the program ended at once).
    bool follow(ui::Next next);
    void handle_own_event(const Event& event);
    void go_onward();
    void open(std::unique_ptr<ui::Screen> screen);
    void run_overlay_frame();
    void check_termination(ui::Screen& top);

    App& app_;
    ScreenState game_state_;
    bool running_ = true;
    // The program ends at once: the frame under way is left as it is.
    bool quit_now_ = false;
    FrameClock clock_;
    double dt_ = 0.0;
    // This frame's events and held keys, taken once in the event step, and how far the
    // batch has been handled.
    FrameInput input_;
    std::size_t next_event_ = 0;
    // The frame that opened the overlay waits to be finished once it has closed.
    bool interrupted_ = false;
    std::optional<Overlay> overlay_;
    TitleMenu title_;
    std::vector<IntroScreen> intros_;
    std::unique_ptr<LevelScreen> level_;
    multijoueur::Multiplayer multiplayer_;
};

}  // namespace korvel::shell
