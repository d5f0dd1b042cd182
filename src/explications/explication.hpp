// The typewriter text box of the story screens.
//
// A DialogueBox shows a text in a rounded box, wrapped at spaces to the box's width and
// typed out one character (one Unicode code point, never a byte of one) at a time,
// paced by the wall clock. It handles no input; its owner calls update() then draw()
// once per frame and builds a new box to start over. Texts are UTF-8.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"
#include "platform/font.hpp"
#include "platform/geometry.hpp"
#include "platform/surface.hpp"

namespace korvel {

// The rendered width in pixels of a whole UTF-8 string.
using MeasureFn = std::function<int(std::string_view)>;

// Splits at line feeds into paragraphs and each paragraph at single spaces into words; a
// word joins the current line when the whole candidate "line + word + space", measured
// once, is at most max_width wide. Output lines lose the white space at both ends.
std::vector<std::string> wrap_text(std::string_view text, const MeasureFn& measure, int max_width);
std::vector<std::string> wrap_text(std::string_view text, const Font& font, int max_width);

class DialogueBox {
public:
    // Typing is paced by `clock`'s wall time; the clock must outlive the box.
    DialogueBox(const Clock& clock, std::string text, Font font, Rect box_rect, double speed = 40, int padding = 20);

    // At most one typing step, once 1 / speed seconds have passed since the previous one.
    void update();
    // The box, then the lines shown so far; nothing is clipped to the box.
    void draw(Surface& screen) const;

    std::string text;
    Font font;
    Rect box_rect;
    double speed;
    int padding;
    double last_time;
    bool finished = false;
    std::vector<std::string> lines;
    // Every entry but the last equals the line of `lines` at its place; the last one is a
    // beginning of its line, cut at a code point boundary.
    std::vector<std::string> current_lines;

private:
    const Clock* clock_;
};

}  // namespace korvel
