#include "main/shell.hpp"

#include <cstdio>
#include <exception>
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

}  // namespace

Shell::Shell(App& app, multijoueur::ClientMaker maker, ScreenState start) : app_(with_music_and_window(app)) {
    // The bottom layer's clock starts before the road is made: its first frame carries the
    // set-up.
    stack_.emplace_back(nullptr, app.clock());
    road_ = std::make_unique<Road>(app, std::move(maker), start);
    stack_.front().screen = road_->screen();
}

Shell::~Shell() = default;

void Shell::replace(std::unique_ptr<ui::Screen> screen) {
    if (screen) stack_.back().screen = std::move(screen);
}

void Shell::push(std::unique_ptr<ui::Screen> screen) {
    // What is pending when it opens (the key-up of the Escape that opened it, pointer motion)
    // is not meant for it.
    app_.input().discard_events();
    stack_.emplace_back(std::move(screen), app_.clock());
}

void Shell::pop() {
    stack_.pop_back();
    Layer& below = stack_.back();
    below.resuming = true;
    below.screen->uncovered(app_.window().surface());
    road_->uncovered(app_.window().surface());
}

bool Shell::follow(ui::Next next) {
    switch (next.go) {
        case Go::stay:
        case Go::pass: return true;
        case Go::onward: replace(road_->onward()); return true;
        case Go::title: replace(road_->to_title()); return true;
        case Go::show: replace(std::move(next.screen)); return true;
        case Go::open: push(std::move(next.screen)); return false;
        case Go::close:
            // The bottom of the stack is never empty: it is replaced, not popped.
            if (stack_.size() > 1) stack_.back().closing = true;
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
// window's mode anew, and every screen on the stack and the road are told of it.
void Shell::handle_own_event(const Event& event) {
    if (event.type == Event::Type::Quit) running_ = false;
    if (event.type == Event::Type::Resize) {
        const Surface& screen = app_.window().set_resizable(event.width, event.height);
        for (Layer& layer : stack_) layer.screen->resized(screen);
        road_->resized(screen);
    }
}

// SIGTERM or SIGINT: the game ends as the player would end it from the screen on top.
void Shell::check_termination(ui::Screen& top) {
    if (termination_requested()) follow(top.end());
}

void Shell::handle_events() {
    Layer& top = stack_.back();
    if (top.resuming) {
        top.resuming = false;
    } else {
        top.input.events = app_.input().take_events();
        top.next_event = 0;
    }
    // Each event sees the state the earlier ones left.
    while (top.next_event < top.input.events.size()) {
        const Event& event = top.input.events[top.next_event++];
        ui::Next next = top.screen->handle_event(event);
        if (next.go == Go::pass) handle_own_event(event);
        const std::size_t depth = stack_.size();
        if (!follow(std::move(next))) {
            // Pushed over: the rest of the batch waits, and so does this frame.
            if (stack_.size() > depth || quit_now_) return;
            break;
        }
    }
    // The keyboard as the batch (and a screen pushed by it) left it.
    top.input.held = app_.input().held_keys();
    check_termination(*top.screen);
}

void Shell::update() {
    Layer& top = stack_.back();
    follow(top.screen->update(app_.window().surface(), top.dt, top.input));
}

void Shell::draw() {
    Window& window = app_.window();
    stack_.back().screen->draw(window.surface());
    window.present();
}

void Shell::run_frame() {
    if (quit_now_) return;
    Layer& top = stack_.back();
    // The frame that a pushed screen interrupted goes on with the time step it started with.
    if (!top.resuming) top.dt = top.clock.tick(FPS) / 1000.0;
    const std::size_t depth = stack_.size();
    handle_events();
    if (stack_.size() > depth || quit_now_) return;
    update();
    draw();
    if (top.closing) pop();
}

void Shell::run() {
    // A close request ends the game once the frame it came in is finished, a pause menu
    // opened later in that frame included.
    while (!quit_now_ && (running_ || frame_interrupted())) run_frame();
}

}  // namespace korvel::shell
