#include "menu_pause/menu_pause.hpp"

#include <cstdio>

#include "platform/draw.hpp"
#include "ui/look.hpp"

namespace korvel::menu_pause {
namespace {

constexpr int bw = 200;
constexpr int bh = 60;
constexpr int espace = 20;
constexpr Color GRIS{60, 60, 60};

void _print_line(const char* line) {
    std::puts(line);
    std::fflush(stdout);
}

void _draw_button(Surface& ecran, const Rect& bouton) { fill_rect(ecran, bouton, GRIS); }

// The label's centre on the button's centre, in whole pixels.
void _draw_label(Surface& ecran, const Surface& label, const Rect& bouton) {
    const Point c = bouton.centre();
    blit(label, ecran, {c.x - label.width() / 2, c.y - label.height() / 2});
}

Boutons boutons_of(const Surface& ecran) { return boutons_pour(ecran.width(), ecran.height()); }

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

MenuPause::MenuPause(App& app) : app_(&app) {
    const Surface& ecran = app.window().surface();
    largeur_avant_ = ecran.width();
    hauteur_avant_ = ecran.height();
    boutons_ = boutons_of(ecran);
    const Font police = app.fonts().find(ui::FONT_FAMILY, 40, false);
    texte_reglages_ = police.render("Réglages", WHITE);
    texte_quitter_ = police.render("Quitter", WHITE);
    texte_son_ = police.render("Mute/Demute", WHITE);
    texte_ecran_ = police.render("Full Screen", WHITE);
}

ui::Next MenuPause::handle_event(const Event& event) {
    using Go = ui::Next::Go;
    if (event.type == Event::Type::Quit) return ui::Next::to(Go::quit);
    if (event.is_key_down(Key::Escape)) return ui::Next::to(Go::close);
    // The left button only: the others and the wheel do nothing.
    if (event.type != Event::Type::MouseDown || event.button != 1) return ui::Next::stay();
    const Point p = event.pos;
    if (page_ == Page::pause) {
        if (boutons_.bouton_quitter.contains(p)) return ui::Next::to(Go::quit);
        if (boutons_.bouton_reglages.contains(p)) {
            page_ = Page::reglage;
            _print_line("-> page reglage");
        }
    } else if (boutons_.bouton_ecran.contains(p)) {
        switch_mode();
        // What arrived around the mode change (its own resize notices among them) is not the
        // player's doing: it goes, with the rest of this frame's events.
        return ui::Next::to(Go::drop_events);
    } else if (boutons_.bouton_son.contains(p)) {
        app_->audio().set_muted(!app_->audio().muted());
    }
    return ui::Next::stay();
}

void MenuPause::switch_mode() {
    fullscreen_ = !fullscreen_;
    _print_line(fullscreen_ ? "fullscreen = True" : "fullscreen = False");
    Window& window = app_->window();
    if (fullscreen_) {
        window.set_fullscreen();
    } else {
        window.set_fixed(largeur_avant_, hauteur_avant_);
    }
}

void MenuPause::draw(Surface& ecran) {
    // The frame that changed the mode is still drawn with the buttons it started with.
    fill(ecran, BLACK);
    if (page_ == Page::reglage) {
        _draw_button(ecran, boutons_.bouton_ecran);
        _draw_label(ecran, texte_ecran_, boutons_.bouton_ecran);
        _draw_button(ecran, boutons_.bouton_son);
        _draw_label(ecran, texte_son_, boutons_.bouton_son);
    } else {
        _draw_button(ecran, boutons_.bouton_reglages);
        _draw_button(ecran, boutons_.bouton_quitter);
        _draw_label(ecran, texte_reglages_, boutons_.bouton_reglages);
        _draw_label(ecran, texte_quitter_, boutons_.bouton_quitter);
    }
    // The next frame's buttons, from the window's size as that frame will find it.
    boutons_ = boutons_of(ecran);
}

}  // namespace korvel::menu_pause
