#include "main/shell.hpp"

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <utility>

#include "platform/termination.hpp"
#include "platform/window.hpp"

namespace korvel::shell {

void start_music_or_report(Audio& audio, const std::string& path) {
    try {
        audio.start_music(path, 0.5);
    } catch (const std::exception& e) {
        std::printf("Musique indisponible: %s\n", e.what());
        std::fflush(stdout);
    }
}

namespace {

using Go = ui::Next::Go;

// The music starts before the window opens: its console line comes first.
App& with_music_and_window(App& app) {
    start_music_or_report(app.audio(), app.resources().path({"Jeux", "assets", "niveau1.wav"}));
    app.open_window(TITLE, WIDTH, HEIGHT);
    return app;
}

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

Shell::Shell(App& app, multijoueur::ClientMaker maker, ScreenState start)
    : app_(with_music_and_window(app)),
      game_state_(start),
      clock_(app.clock()),
      title_(app.fonts(), app.resources()),
      intros_(introductions(app)),
      level_(std::make_unique<LevelScreen>(app, LEVELS.at(level_of(start).value_or(0)))),
      multiplayer_(app.clock(), app.resources(), title_, std::move(maker)) {
    refresh_layout();
}

Shell::~Shell() = default;

void Shell::refresh_layout() { title_.refresh_layout(app_.window().surface()); }

void Shell::start_level(const LevelSpec& level) {
    level_ = std::make_unique<LevelScreen>(app_, level);
    level_->setup(app_.window().surface());
}

ui::Screen& Shell::current() {
    if (game_state_ == STATE_MENU) return title_;
    if (game_state_ == STATE_MULTIPLAYER) return multiplayer_;
    const std::size_t level = level_of(game_state_).value();
    if (game_state_ == LEVEL_STATES[level].introduction) return intros_[level];
    return *level_;
}

// The road: the title menu, then for each level of the table its introduction and its play.
// A level is set up as its state is entered, within the event step.
void Shell::go_onward() {
    if (game_state_ == STATE_MENU) {
        game_state_ = LEVEL_STATES.front().introduction;
        return;
    }
    const std::optional<std::size_t> level = level_of(game_state_);
    if (!level) return;
    if (game_state_ == LEVEL_STATES[*level].introduction) {
        game_state_ = LEVEL_STATES[*level].play;
        start_level(LEVELS[*level]);
    } else if (*level + 1 < LEVELS.size()) {
        game_state_ = LEVEL_STATES[*level + 1].introduction;
    }
}

void Shell::open(std::unique_ptr<ui::Screen> screen) {
    // The frame it interrupts is the current screen's: one screen over it at a time.
    if (overlay_) throw std::logic_error("a screen is already open over the current one");
    // What is pending when it opens (the key-up of the Escape that opened it, pointer motion)
    // is not meant for it.
    app_.input().discard_events();
    overlay_.emplace(Overlay{std::move(screen), FrameClock(app_.clock())});
}

bool Shell::follow(ui::Next next) {
    switch (next.go) {
        case Go::stay:
        case Go::pass: return true;
        case Go::onward: go_onward(); return true;
        case Go::title: game_state_ = STATE_MENU; return true;
        case Go::multiplayer:
            game_state_ = STATE_MULTIPLAYER;
            multiplayer_.enter();
            return true;
        case Go::open: open(std::move(next.screen)); return false;
        case Go::close:
            if (overlay_) overlay_->closing = true;
            return true;
        case Go::drop_events: app_.input().discard_events(); return false;
        case Go::end: running_ = false; return true;
        case Go::quit:
            running_ = false;
            quit_now_ = true;
            return false;
    }
    return true;
}

// What no screen takes: a close request ends the game after this frame; a resize sets the
// window's mode anew and lays out again the title menu and every introduction, shown or not.
void Shell::handle_own_event(const Event& event) {
    if (event.type == Event::Type::Quit) running_ = false;
    if (event.type == Event::Type::Resize) {
        const Surface& screen = app_.window().set_resizable(event.width, event.height);
        title_.refresh_layout(screen);
        for (IntroScreen& intro : intros_) intro.update_layout(screen);
    }
}

// SIGTERM or SIGINT: the game ends as the player would end it from the screen on top.
void Shell::check_termination(ui::Screen& top) {
    if (termination_requested()) follow(top.end());
}

void Shell::handle_events() {
    if (interrupted_) {
        interrupted_ = false;
    } else {
        input_.events = app_.input().take_events();
        next_event_ = 0;
    }
    // Each event sees the state the earlier ones left.
    while (next_event_ < input_.events.size()) {
        const Event& event = input_.events[next_event_++];
        ui::Next next = current().handle_event(event);
        if (next.go == Go::pass) handle_own_event(event);
        if (!follow(std::move(next))) return;
    }
    // The keyboard as the batch (and a pause menu opened by it) left it.
    input_.held = app_.input().held_keys();
    check_termination(current());
}

void Shell::update() { follow(current().update(app_.window().surface(), dt_, input_)); }

void Shell::draw() {
    Window& window = app_.window();
    current().draw(window.surface());
    window.present();
}

// A frame of the screen open over the current one. Its frames are paced by a clock of its
// own, after they are drawn: the current screen's clock stands still meanwhile, so that the
// frame after the overlay has closed carries the whole time it was open.
void Shell::run_overlay_frame() {
    Overlay& overlay = *overlay_;
    FrameInput input{app_.input().take_events(), {}};
    for (const Event& event : input.events) {
        if (!follow(overlay.screen->handle_event(event))) break;
    }
    if (quit_now_) return;
    input.held = app_.input().held_keys();
    check_termination(*overlay.screen);
    if (quit_now_) return;
    Window& window = app_.window();
    follow(overlay.screen->update(window.surface(), overlay.dt, input));
    overlay.screen->draw(window.surface());
    window.present();
    overlay.dt = overlay.clock.tick(FPS) / 1000.0;
    if (overlay.closing) {
        overlay_.reset();
        interrupted_ = true;
        // The window may have changed mode under it.
        refresh_layout();
    }
}

void Shell::run_frame() {
    if (quit_now_) return;
    if (overlay_) {
        run_overlay_frame();
        return;
    }
    // The frame that the overlay interrupted goes on with the time step it started with.
    if (!interrupted_) dt_ = clock_.tick(FPS) / 1000.0;
    handle_events();
    if (overlay_ || quit_now_) return;
    update();
    draw();
}

void Shell::run() {
    // A close request ends the game once the frame it came in is finished, a pause menu
    // opened later in that frame included.
    while (!quit_now_ && (running_ || frame_interrupted())) run_frame();
}

}  // namespace korvel::shell
