/*
 * Wraps UTF-8 text into lines that fit a pixel width and types them out inside a rounded box.
 * wrap_text splits the text into paragraphs and words and measures each candidate line. The
 * DialogueBox constructor wraps its text once, to the box's width minus padding on both sides.
 * update() then reveals one code point, or opens the next line, per step, and draw() renders the
 * lines revealed so far.
 */
#include "explications/explication.hpp"

#include <algorithm>
#include <utility>

#include "platform/clock.hpp"
#include "platform/draw.hpp"
#include "protocol/utf8.hpp"

namespace korvel {
namespace {

constexpr Color BOX_COLOR{46, 46, 46};
constexpr Color TEXT_COLOR{250, 250, 250};
constexpr int CORNER_RADIUS = 12;
constexpr int OUTLINE_WIDTH = 4;

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The line without the white space at both of its ends.
std::string strip(std::string_view s) {
    // begin starts past the end and end starts at zero, so a string with no non-white-space code
    // point gives begin >= end and an empty result. For "  ab " begin becomes 2 and end 4, giving
    // "ab".
    std::size_t begin = s.size();
    std::size_t end = 0;
    // It steps by whole code points, so a multi-byte space such as U+00A0 is tested as one code
    // point and stripped whole.
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = utf8::step(s, i);
        if (!is_white_space(utf8::decode(s, i).value)) {
            begin = std::min(begin, i);
            end = i + len;
        }
        i += len;
    }
    if (begin >= end) return {};
    return std::string(s.substr(begin, end - begin));
}

// Every piece between separators, empty ones included: k separators give k + 1 pieces.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = s.find(sep, start);
        if (at == std::string_view::npos) {
            pieces.push_back(s.substr(start));
            return pieces;
        }
        pieces.push_back(s.substr(start, at - start));
        start = at + 1;
    }
}

}  // namespace

std::vector<std::string> wrap_text(std::string_view text, const MeasureFn& measure, int max_width) {
    std::vector<std::string> out;
    // Each paragraph ends with one pushed line, so an empty paragraph yields an empty line and the
    // result is never empty, which lets DialogueBox read lines[0].
    for (std::string_view paragraph : split(text, '\n')) {
        std::string line;
        for (std::string_view word : split(paragraph, ' ')) {
            // The trailing space belongs to the measured candidate: a line that fits
            // only without it goes to the next line.
            std::string candidate = line;
            candidate.append(word);
            candidate.push_back(' ');
            if (measure(candidate) <= max_width) {
                line = std::move(candidate);
            } else {
                out.push_back(strip(line));
                line.assign(word);
                line.push_back(' ');
            }
        }
        out.push_back(strip(line));
    }
    return out;
}

std::vector<std::string> wrap_text(std::string_view text, const Font& font, int max_width) {
    return wrap_text(
        text, [&font](std::string_view s) { return font.measure(s); }, max_width);
}

DialogueBox::DialogueBox(const Clock& clock, std::string text_, Font font_, Rect box_rect_, double speed_, int padding_)
    : text(std::move(text_)),
      font(std::move(font_)),
      box_rect(box_rect_),
      speed(speed_),
      padding(padding_),
      last_time(clock.wall()),
      finished(false),
      lines(wrap_text(text, font, box_rect.width - 2 * padding)),
      current_lines{std::string()},
      clock_(&clock) {}

void DialogueBox::update() {
    if (finished) return;
    const double now = clock_->wall();
    // A clock that went backwards waits until it has passed the last step again.
    if (now - last_time < 1.0 / speed) return;
    // k is the line being typed; current_lines never grows past lines, so lines[k] stays in range.
    const std::size_t k = current_lines.size() - 1;
    std::string& shown = current_lines.back();
    const std::string& full = lines[k];
    if (shown.size() < full.size()) {
        // utf8::step gives the byte length of the code point at that offset, so one step adds one
        // whole code point. Opening the next line costs a step of its own. At the default speed of
        // 40, steps are 0.025 s apart.
        shown.append(full, shown.size(), utf8::step(full, shown.size()));
    } else if (current_lines.size() < lines.size()) {
        current_lines.emplace_back();
    } else {
        finished = true;
    }
    last_time = now;
}

void DialogueBox::draw(Surface& screen) const {
    fill_rounded_rect(screen, box_rect, CORNER_RADIUS, BOX_COLOR);
    outline_rounded_rect(screen, box_rect, CORNER_RADIUS, OUTLINE_WIDTH, BLACK);
    // Lines start at the padded top-left corner, each one line_skip below the previous.
    const int x = box_rect.left + padding;
    const int y = box_rect.top + padding;
    const int skip = font.line_skip();
    for (std::size_t i = 0; i < current_lines.size(); ++i) {
        // An empty line draws nothing but keeps its place.
        if (current_lines[i].empty()) continue;
        blit(font.render(current_lines[i], TEXT_COLOR), screen, {x, y + static_cast<int>(i) * skip});
    }
}

}  // namespace korvel
