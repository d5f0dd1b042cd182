#include "main/shell.hpp"

#include <cstdio>
#include <exception>
#include <iostream>

#include "explications/intro_niveaux.hpp"
#include "main/levels.hpp"
#include "main/shell_state.hpp"
#include "main/title_menu.hpp"
#include "menu_pause/menu_pause.hpp"
#include "multijoueur/multijoueur.hpp"
#include "platform/draw.hpp"
#include "platform/events.hpp"
#include "platform/media.hpp"
#include "platform/paths.hpp"
#include "platform/termination.hpp"

namespace korvel::shell {

namespace detail {
ShellState& state() {
    static ShellState s;
    return s;
}
}  // namespace detail

using detail::state;

void start_music_or_report(const std::string& path) {
    try {
        start_music(path, 0.5);
    } catch (const std::exception& e) {
        std::printf("Musique indisponible: %s\n", e.what());
        std::fflush(stdout);
    }
}

void init() {
    auto& s = state();
    platform_init();
    start_music_or_report(resource_path({"Jeux", "assets", "niveau1.wav"}));
    s.window = std::make_unique<Window>(TITLE, WIDTH, HEIGHT);
    s.screen = &s.window->surface();
    s.clock.emplace();
    refresh_layout();
}

void start_game() { state().game_state = STATE_EXPLANATION1; }

void handle_menu_click(Point mouse_pos) {
    auto& s = state();
    if (s.play_button_rect.contains(mouse_pos)) {
        start_game();
    } else if (s.multi_button_rect.contains(mouse_pos)) {
        s.game_state = STATE_MULTIPLAYER;
        multijoueur::enter();
    }
}

void handle_events() {
    auto& s = state();
    s.input.events = take_events();
    const std::vector<Event>& events = s.input.events;
    for (const Event& event : events) {
        if (s.game_state == STATE_MULTIPLAYER) {
            if (event.is_key_down(Key::Escape)) {
                multijoueur::exit();
                s.game_state = STATE_MENU;
            } else {
                multijoueur::handle_event(event);
            }
            continue;
        }
        // Seven separate tests, each seeing the state the earlier ones left.
        if (event.type == Event::Type::Quit) s.running = false;
        if (s.game_state == STATE_EXPLANATION1 && event.is_key_down(Key::Space)) {
            s.game_state = STATE_GAME1;
            setup_game1();
        }
        if (s.game_state == STATE_EXPLANATION2 && event.is_key_down(Key::Space)) {
            s.game_state = STATE_GAME2;
            setup_game2();
        }
        if (s.game_state == STATE_EXPLANATION3 && event.is_key_down(Key::Space)) s.game_state = STATE_GAME3;
        if (event.type == Event::Type::MouseDown && s.game_state == STATE_MENU) handle_menu_click(event.pos);
        if (event.is_key_down(Key::Escape)) {
            if (s.game_state == STATE_GAME1 || s.game_state == STATE_GAME2) {
                s.screen = &menu_pause::ouvrir_menu_pause(*s.screen);
                refresh_layout();
            } else {
                s.game_state = STATE_MENU;
            }
        }
        if (event.type == Event::Type::Resize) {
            s.screen = &window_of(*s.screen).set_resizable(event.width, event.height);
            refresh_layout();
            intro_niveau1::update_layout(*s.screen);
            intro_niveau2::update_layout(*s.screen);
            intro_niveau3::update_layout(*s.screen);
        }
    }
    // The keyboard as the batch (and a pause menu opened by it) left it.
    s.input.held = held_keys();
    if (s.game_state == STATE_GAME2 && s.hold_timer) s.hold_timer->update(s.dt, events);
    // SIGTERM or SIGINT: the game ends after this frame whatever the screen, multiplayer
    // included, where the room is left first as Escape would leave it.
    if (termination_requested()) {
        if (s.game_state == STATE_MULTIPLAYER) multijoueur::exit();
        s.running = false;
    }
}

void update() {
    auto& s = state();
    if (s.game_state == STATE_GAME1 || s.game_state == STATE_GAME2) {
        s.game->update(*s.screen, s.dt, s.input.held);
        if (s.game->exit_reached && s.game_state == STATE_GAME1) {
            s.game_state = STATE_EXPLANATION2;
            s.game->exit_reached = false;
        }
    }
    if (s.game_state == STATE_GAME2 && s.hold_timer && s.hold_timer->completed) {
        s.game_state = STATE_EXPLANATION3;
    } else if (s.game_state == STATE_MULTIPLAYER) {
        multijoueur::update(*s.screen, s.dt, s.input.held);
    }
}

void draw_game() { state().game->draw(*state().screen); }

void draw() {
    auto& s = state();
    Surface& screen = *s.screen;
    switch (s.game_state) {
        case STATE_MENU: draw_menu(); break;
        case STATE_EXPLANATION1: intro_niveau1::draw(screen); break;
        case STATE_GAME1: draw_game(); break;
        case STATE_EXPLANATION2: intro_niveau2::draw(screen); break;
        case STATE_GAME2: draw_game(); break;
        case STATE_EXPLANATION3: intro_niveau3::draw(screen); break;
        case STATE_GAME3: fill(screen, BLACK); break;
        case STATE_MULTIPLAYER: multijoueur::draw(screen, s.background_image, draw_text); break;
    }
    window_of(screen).present();
}

void run_frame() {
    auto& s = state();
    s.dt = s.clock->tick(FPS) / 1000.0;
    handle_events();
    update();
    draw();
}

void shut_down() {
    multijoueur::shut_down();
    platform_quit();
    std::fflush(nullptr);
}

int main() {
    try {
        init();
        while (state().running) run_frame();
    } catch (const menu_pause::QuitGame&) {
        // "Quitter" or a close request in the pause menu: no further frame.
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::cerr << "Erreur fatale: " << e.what() << std::endl;
        shut_down();
        return 1;
    }
    shut_down();
    return 0;
}

ScreenState game_state() { return state().game_state; }
bool running() { return state().running; }
double dt() { return state().dt; }
Surface& screen() { return *state().screen; }
Game& current_game() { return *state().game; }
HoldTimer* hold_timer() { return state().hold_timer ? &*state().hold_timer : nullptr; }

void reset_for_tests() {
    auto& s = state();
    s.game_state = STATE_MENU;
    s.running = true;
    s.dt = 0.0;
    s.game = std::make_unique<Game>();
    s.hold_timer.reset();
    s.input = {};
    korvel::testing::clear_termination_request();
    if (s.window) {
        s.screen = &s.window->set_resizable(WIDTH, HEIGHT);
        s.clock.emplace();
        refresh_layout();
    }
}

void set_state_for_tests(ScreenState st) { state().game_state = st; }

}  // namespace korvel::shell
