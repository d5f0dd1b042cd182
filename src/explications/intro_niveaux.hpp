// The level introductions: a dark red page with a typing dialogue box.
//
// One Introduction for each level, differing only by the level's text, kept for the whole run
// by the game's order of screens. Each keeps one box for its whole life: built by its first
// layout (the first draw, or a resize of the window, whichever comes first), replaced only by
// the next layout, and left as it is while the introduction is not shown, so that coming back
// shows the text as far as it had been typed. An IntroScreen shows one of them on the
// shell's stack: Space goes on to the level, Escape back to the title menu.
#pragma once

#include <optional>
#include <string_view>

#include "explications/explication.hpp"
#include "platform/clock.hpp"
#include "platform/events.hpp"
#include "platform/font.hpp"
#include "platform/surface.hpp"
#include "ui/screen.hpp"

namespace korvel {

class Introduction {
public:
    // `texte` (the level's), `fonts` and `clock` must outlive the introduction.
    Introduction(std::string_view texte, Fonts& fonts, const Clock& clock);

    // Lays the page out for the surface's size and builds a new box (typing starts over).
    void update_layout(const Surface& screen);
    // One frame: the page, one typing step at most, the box.
    void draw(Surface& screen);

    std::string_view texte() const { return texte_; }
    // The current box, or nullptr before the first layout.
    const DialogueBox* dialogue() const { return dialogue_ ? &*dialogue_ : nullptr; }

private:
    std::string_view texte_;
    Fonts* fonts_;
    const Clock* clock_;
    std::optional<DialogueBox> dialogue_;
};

class IntroScreen final : public ui::Screen {
public:
    // `shown` must outlive the screen.
    explicit IntroScreen(Introduction& shown) : introduction_(&shown) {}

    // Space (even while the text is still being typed) goes onward, Escape to the title menu.
    ui::Next handle_event(const Event& event) override;
    void draw(Surface& screen) override { introduction_->draw(screen); }

private:
    Introduction* introduction_;
};

}  // namespace korvel
