#include "main/shell.hpp"

#include <cstdio>
#include <exception>

#include "menu_pause/menu_pause.hpp"
#include "platform/draw.hpp"
#include "platform/termination.hpp"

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
// The music starts before the window opens: its console line comes first.
Surface& open_screen(App& app) {
    start_music_or_report(app.audio(), app.resources().path({"Jeux", "assets", "niveau1.wav"}));
    return app.open_window(TITLE, WIDTH, HEIGHT).surface();
}
}  // namespace

Shell::Shell(App& app, multijoueur::ClientMaker maker)
    : app_(app),
      screen_(&open_screen(app)),
      clock_(app.clock()),
      title_(app.fonts(), app.resources()),
      intros_{IntroScreen(TEXTE_NIVEAU1, app.fonts(), app.clock()),
              IntroScreen(TEXTE_NIVEAU2, app.fonts(), app.clock()),
              IntroScreen(TEXTE_NIVEAU3, app.fonts(), app.clock())},
      multiplayer_(app.clock(), app.resources(), std::move(maker)) {
    refresh_layout();
}

Shell::~Shell() = default;

void Shell::refresh_layout() { title_.refresh_layout(*screen_); }

multijoueur::DrawTextFn Shell::text_drawer() {
    return [this](std::string_view text, int size, Color color, Point pos) {
        title_.draw_text(*screen_, text, size, color, pos);
    };
}

void Shell::start_game() { game_state_ = STATE_EXPLANATION1; }

void Shell::start_level(const LevelSpec& level) {
    game_ = std::make_unique<Game>();
    game_->setup(*screen_, app_.resources(), level);
    if (level.win == WinRule::stillness) hold_timer_.emplace(level.stillness_s);
}

void Shell::handle_menu_click(Point mouse_pos) {
    if (title_.play_button_rect().contains(mouse_pos)) {
        start_game();
    } else if (title_.multi_button_rect().contains(mouse_pos)) {
        game_state_ = STATE_MULTIPLAYER;
        multiplayer_.enter();
    }
}

void Shell::handle_events() {
    input_.events = app_.input().take_events();
    const std::vector<Event>& events = input_.events;
    for (const Event& event : events) {
        if (game_state_ == STATE_MULTIPLAYER) {
            if (event.is_key_down(Key::Escape)) {
                multiplayer_.exit();
                game_state_ = STATE_MENU;
            } else {
                multiplayer_.handle_event(event);
            }
            continue;
        }
        // Seven separate tests, each seeing the state the earlier ones left.
        if (event.type == Event::Type::Quit) running_ = false;
        if (game_state_ == STATE_EXPLANATION1 && event.is_key_down(Key::Space)) {
            game_state_ = STATE_GAME1;
            start_level(LEVEL_1);
        }
        if (game_state_ == STATE_EXPLANATION2 && event.is_key_down(Key::Space)) {
            game_state_ = STATE_GAME2;
            start_level(LEVEL_2);
        }
        if (game_state_ == STATE_EXPLANATION3 && event.is_key_down(Key::Space)) game_state_ = STATE_GAME3;
        if (event.type == Event::Type::MouseDown && game_state_ == STATE_MENU) handle_menu_click(event.pos);
        if (event.is_key_down(Key::Escape)) {
            if (game_state_ == STATE_GAME1 || game_state_ == STATE_GAME2) {
                screen_ = &menu_pause::ouvrir_menu_pause(app_, *screen_);
                refresh_layout();
            } else {
                game_state_ = STATE_MENU;
            }
        }
        if (event.type == Event::Type::Resize) {
            screen_ = &window_of(*screen_).set_resizable(event.width, event.height);
            refresh_layout();
            for (IntroScreen& intro : intros_) intro.update_layout(*screen_);
        }
    }
    // The keyboard as the batch (and a pause menu opened by it) left it.
    input_.held = app_.input().held_keys();
    if (game_state_ == STATE_GAME2 && hold_timer_) hold_timer_->update(dt_, events);
    // SIGTERM or SIGINT: the game ends after this frame whatever the screen, multiplayer
    // included, where the room is left first as Escape would leave it.
    if (termination_requested()) {
        if (game_state_ == STATE_MULTIPLAYER) multiplayer_.exit();
        running_ = false;
    }
}

void Shell::update() {
    if (game_state_ == STATE_GAME1 || game_state_ == STATE_GAME2) {
        game_->update(*screen_, dt_, input_.held);
        if (game_->exit_reached && game_state_ == STATE_GAME1) {
            game_state_ = STATE_EXPLANATION2;
            game_->exit_reached = false;
        }
    }
    if (game_state_ == STATE_GAME2 && hold_timer_ && hold_timer_->completed) {
        game_state_ = STATE_EXPLANATION3;
    } else if (game_state_ == STATE_MULTIPLAYER) {
        multiplayer_.update(*screen_, dt_, input_.held);
    }
}

void Shell::draw() {
    Surface& screen = *screen_;
    switch (game_state_) {
        case STATE_MENU: title_.draw(screen); break;
        case STATE_EXPLANATION1: intro(1).draw(screen); break;
        case STATE_GAME1: game_->draw(screen); break;
        case STATE_EXPLANATION2: intro(2).draw(screen); break;
        case STATE_GAME2: game_->draw(screen); break;
        case STATE_EXPLANATION3: intro(3).draw(screen); break;
        case STATE_GAME3: fill(screen, BLACK); break;
        case STATE_MULTIPLAYER: multiplayer_.draw(screen, title_.background_image(), text_drawer()); break;
    }
    window_of(screen).present();
}

void Shell::run_frame() {
    dt_ = clock_.tick(FPS) / 1000.0;
    handle_events();
    update();
    draw();
}

void Shell::run() {
    while (running_) run_frame();
}

}  // namespace korvel::shell
