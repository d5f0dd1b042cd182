/*
 * Lays out a level introduction page with a centred DialogueBox sized to the surface, and draws it
 * over a dark red fill each frame. IntroScreen maps keys to moving on or back to the title.
 */
#include "explications/intro_niveaux.hpp"

#include <algorithm>
#include <string>

#include "platform/draw.hpp"
#include "platform/geometry.hpp"
#include "ui/look.hpp"

namespace korvel {
namespace {
constexpr Color PAGE_COLOR{70, 10, 10};
}  // namespace

Introduction::Introduction(std::string_view texte, Fonts& fonts, const Clock& clock)
    : texte_(texte), fonts_(&fonts), clock_(&clock) {}

void Introduction::update_layout(const Surface& screen) {
    const int w = screen.width();
    const int h = screen.height();
    // The box is 60% by 40% of the screen and centred; at 1280 by 720 it is 768 by 288 at (256,
    // 216).
    const int box_width = to_int(w * 0.6);
    const int box_height = to_int(h * 0.4);
    const Rect rect(floor_div(w - box_width, 2), floor_div(h - box_height, 2), box_width, box_height);
    // At 600 px high, 600 × 0.035 gives 21, so the floor of 22 applies.
    const int font_size = std::max(22, to_int(h * 0.035));
    // emplace destroys any previous box, so typing starts over.
    dialogue_.emplace(*clock_, std::string(texte_), fonts_->find(ui::FONT_FAMILY, font_size, false), rect);
}

ui::Next IntroScreen::handle_event(const Event& event) {
    if (event.is_key_down(Key::Space)) return ui::Next::to(ui::Next::Go::onward);
    if (event.is_key_down(Key::Escape)) return ui::Next::to(ui::Next::Go::title);
    // Any other event passes.
    return ui::Next::pass();
}

void Introduction::draw(Surface& screen) {
    // The first draw lays the page out for this surface if no layout has happened yet.
    if (!dialogue_) update_layout(screen);
    fill(screen, PAGE_COLOR);
    dialogue_->update();
    dialogue_->draw(screen);
}

}  // namespace korvel
