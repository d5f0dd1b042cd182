// The level introduction screens: a dark red page with a typing dialogue box.
//
// One IntroScreen for each level, differing only by the level's text. Each keeps one box for
// its whole life: built by its first layout (the first draw, or a resize of the window,
// whichever comes first), replaced only by the next layout, and left as it is while the
// screen is not shown, so that coming back shows the text as far as it had been typed.
// Space goes on to the level, Escape back to the title menu.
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

class IntroScreen final : public ui::Screen {
public:
    // `texte` (the level's), `fonts` and `clock` must outlive the screen.
    IntroScreen(std::string_view texte, Fonts& fonts, const Clock& clock);

    // Lays the screen out for the surface's size and builds a new box (typing starts over).
    void update_layout(const Surface& screen);

    ui::Next handle_event(const Event& event) override;
    // The player's resize, shown or not: a new layout, and the typing starts over.
    void resized(const Surface& screen) override { update_layout(screen); }
    // One frame: the page, one typing step at most, the box.
    void draw(Surface& screen) override;

    std::string_view texte() const { return texte_; }
    // The current box, or nullptr before the first layout.
    const DialogueBox* dialogue() const { return dialogue_ ? &*dialogue_ : nullptr; }

private:
    std::string_view texte_;
    Fonts* fonts_;
    const Clock* clock_;
    std::optional<DialogueBox> dialogue_;
};

}  // namespace korvel
