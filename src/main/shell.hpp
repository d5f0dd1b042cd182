// The shell: the frame loop over a stack of screens.
//
// main() makes the App (the platform) and one Shell on it. The shell owns a stack of screens,
// each the one actually shown: at the bottom the screen of the current screen state (the
// title menu, an introduction, a level or one of the multiplayer screens), and over it
// whatever a screen pushes (the pause menu over a level). Which screen follows which, and
// what the screens keep across visits, is the Road's, which the shell owns beside its stack
// and asks whenever a screen moves along it. Every frame runs the same way on the screen on
// top, whose layer keeps its own frame clock and input: the clock's tick, the frame's events
// one by one, the update, the drawing. A screen shown in place of another takes its layer as
// it is (its clock, time step and the rest of its batch). A screen pushed by an event
// interrupts the frame of the one under it: the rest of that frame (its events, its update
// and drawing) waits until the pushed screen has been popped, and its clock stands still
// meanwhile, so that its next frame carries the whole time the other was open. The shell
// itself takes only what no screen takes (a close request, a resize) and what screens ask of
// it (ui::Next). Tests make their own on an App with a fake clock and scripted input, and
// drive the real frame step by step.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "explications/intro_niveaux.hpp"
#include "game/game.hpp"
#include "game/level.hpp"
#include "game/resolution2.hpp"
#include "main/road.hpp"
#include "main/title_menu.hpp"
#include "multijoueur/multijoueur.hpp"
#include "platform/app.hpp"
#include "platform/clock.hpp"
#include "platform/events.hpp"
#include "platform/surface.hpp"
#include "ui/screen.hpp"

namespace korvel::shell {

inline constexpr int FPS = 60;
inline constexpr const char* TITLE = "KORVEL";

// Starts the looping music, or prints "Musique indisponible: <cause>" and goes on.
void start_music_or_report(Audio& audio, const std::string& path);

class Shell {
public:
    // Starts the music, opens the window and puts the screen of the state `start` at the bottom
    // of the stack (the title menu; a level's state starts it not set up). `maker` is how the
    // multiplayer screens make their connection (the default: to the room server).
    explicit Shell(App& app, multijoueur::ClientMaker maker = {}, ScreenState start = STATE_MENU);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Frames until the player quits: a close request, "Quitter" in the pause menu, SIGTERM
    // or SIGINT.
    void run();
    // One frame of the screen on top: its clock's tick (unless it goes on with a frame that
    // a pushed screen interrupted), then the event, update and draw steps.
    void run_frame();
    // True while a frame of a screen waits for the screen pushed over it to be popped.
    bool frame_interrupted() const { return !quit_now_ && (stack_.size() > 1 || stack_.back().resuming); }
    // The screen pushed over the bottom one, or nullptr.
    const ui::Screen* overlay() const { return stack_.size() > 1 ? stack_.back().screen.get() : nullptr; }

    // The frame's steps on the screen on top. The event step takes a new batch, or goes on
    // with the batch that a pushed screen interrupted.
    void handle_events();
    void update();
    void draw();

    ScreenState game_state() const { return road_->state(); }
    bool running() const { return running_; }
    // The bottom screen's time step in its latest frame.
    double dt() const { return stack_.front().dt; }
    Surface& screen() { return app_.window().surface(); }
    Road& road() { return *road_; }
    // The road's, by their names there.
    void start_level(const LevelSpec& level) { road_->start_level(level); }
    Game& current_game() { return road_->current_game(); }
    HoldTimer* hold_timer() { return road_->hold_timer(); }
    Introduction& intro(int niveau) { return road_->intro(niveau); }
    multijoueur::Multiplayer& multiplayer() { return road_->multiplayer(); }

private:
    // A screen on the stack, with the clock that paces its frames and its frame under way.
    struct Layer {
        Layer(std::unique_ptr<ui::Screen> pushed, Clock& time) : screen(std::move(pushed)), clock(time) {}
        std::unique_ptr<ui::Screen> screen;
        FrameClock clock;
        double dt = 0.0;  // since its previous frame
        // This frame's events and held keys, taken once in the event step, and how far the
        // batch has been handled.
        FrameInput input;
        std::size_t next_event = 0;
        // Its frame was interrupted by a push and goes on where it stopped.
        bool resuming = false;
        // Popped once its frame has been drawn.
        bool closing = false;
    };

    // Carries out what a screen asked; false when the rest of the batch is not to be handled
    // now (a screen pushed over this one, the events dropped, the program ended at once).
    bool follow(ui::Next next);
    void handle_own_event(const Event& event);
    // The screen on top gives its place to `screen` (none: it stays).
    void replace(std::unique_ptr<ui::Screen> screen);
    void push(std::unique_ptr<ui::Screen> screen);
    void pop();
    void check_termination(ui::Screen& top);

    App& app_;
    bool running_ = true;
    // The program ends at once: the frame under way is left as it is.
    bool quit_now_ = false;
    // Before the stack: its screens refer to what the road keeps.
    std::unique_ptr<Road> road_;
    // A deque: a layer stays where it is while others are pushed over it.
    std::deque<Layer> stack_;
};

}  // namespace korvel::shell
