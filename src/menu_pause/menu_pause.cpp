#include "menu_pause/menu_pause.hpp"

#include <cstdio>
#include <vector>

#include "platform/draw.hpp"
#include "platform/termination.hpp"

namespace korvel::menu_pause {
namespace {

constexpr int FPS = 60;
constexpr int bw = 200;
constexpr int bh = 60;
constexpr int espace = 20;
constexpr Color NOIR{0, 0, 0};
constexpr Color GRIS{60, 60, 60};
constexpr Color BLANC{255, 255, 255};

enum class Page { pause, reglage };

void _print_line(const char* line) {
    std::puts(line);
    std::fflush(stdout);
}

// "Quitter" and a close request end the program from inside the menu, at once: nothing more
// is drawn; the stack unwinds to the program's entry, which shuts down and returns 0.
[[noreturn]] void _quitter() { throw QuitGame{}; }

void _draw_button(Surface& ecran, const Rect& bouton) { fill_rect(ecran, bouton, GRIS); }

// The label's centre on the button's centre, in whole pixels.
void _draw_label(Surface& ecran, const Surface& label, const Rect& bouton) {
    const Point c = bouton.centre();
    blit(label, ecran, {c.x - label.width() / 2, c.y - label.height() / 2});
}

}  // namespace

Boutons boutons_pour(int width, int height) {
    const int left = floor_div(width - bw, 2);
    const int top_pause = floor_div(height, 2) - (bh + espace);
    const int top_reglage = floor_div(height - bh, 2) - (bh + espace);
    return {
        Rect(left, top_pause, bw, bh),
        Rect(left, top_pause + bh + espace, bw, bh),
        Rect(left, top_reglage, bw, bh),
        Rect(left, top_reglage + bh + espace, bw, bh),
    };
}

void announce_loaded() { _print_line("menu est chargé"); }

Surface& ouvrir_menu_pause(App& app, Surface& ecran_ouvert) {
    FrameClock clock(app.clock());
    Input& input = app.input();
    const Font police = app.fonts().find("arial", 40, false);
    Page page = Page::pause;
    bool fullscreen = false;
    // The key-up of the Escape that opened the menu, pointer motion and the like.
    input.discard_events();
    Surface* ecran = &ecran_ouvert;
    const int largeur_avant = ecran->width();
    const int hauteur_avant = ecran->height();
    bool menu_ouvert = true;

    // The labels never change: rendered once per opening.
    const Surface texte_reglages = police.render("Réglages", BLANC);
    const Surface texte_quitter = police.render("Quitter", BLANC);
    const Surface texte_son = police.render("Mute/Demute", BLANC);
    const Surface texte_ecran = police.render("Full Screen", BLANC);

    while (menu_ouvert) {
        // The frame that changes the mode is still drawn with these rectangles.
        const Boutons b = boutons_pour(ecran->width(), ecran->height());

        const std::vector<Event> events = input.take_events();
        for (const Event& event : events) {
            if (event.type == Event::Type::Quit) _quitter();
            if (event.is_key_down(Key::Escape)) menu_ouvert = false;
            if (event.type != Event::Type::MouseDown || event.button != 1) continue;
            const Point p = event.pos;
            if (page == Page::pause) {
                if (b.bouton_quitter.contains(p)) _quitter();
                if (b.bouton_reglages.contains(p)) {
                    page = Page::reglage;
                    _print_line("-> page reglage");
                }
            } else if (b.bouton_ecran.contains(p)) {
                fullscreen = !fullscreen;
                _print_line(fullscreen ? "fullscreen = True" : "fullscreen = False");
                Window& window = window_of(*ecran);
                ecran = fullscreen ? &window.set_fullscreen() : &window.set_fixed(largeur_avant, hauteur_avant);
                // What arrived around the mode change (its own resize notices among them)
                // is not the player's doing: drop it, and the rest of this frame's events.
                input.discard_events();
                break;
            } else if (b.bouton_son.contains(p)) {
                app.audio().set_muted(!app.audio().muted());
            }
        }

        // SIGTERM or SIGINT ends the game from the pause menu as "Quitter" does.
        if (termination_requested()) _quitter();

        fill(*ecran, NOIR);
        if (page == Page::reglage) {
            _draw_button(*ecran, b.bouton_ecran);
            _draw_label(*ecran, texte_ecran, b.bouton_ecran);
            _draw_button(*ecran, b.bouton_son);
            _draw_label(*ecran, texte_son, b.bouton_son);
        } else {
            _draw_button(*ecran, b.bouton_reglages);
            _draw_button(*ecran, b.bouton_quitter);
            _draw_label(*ecran, texte_reglages, b.bouton_reglages);
            _draw_label(*ecran, texte_quitter, b.bouton_quitter);
        }
        window_of(*ecran).present();
        clock.tick(FPS);
    }
    return *ecran;
}

}  // namespace korvel::menu_pause
