/*
 * Edits the session's typed room code key by key, and draws the join screen with that code and the
 * info line.
 */
#include "multijoueur/multi_join.hpp"

#include <string>

#include "platform/draw.hpp"
#include "platform/text_case.hpp"
#include "protocol/utf8.hpp"

namespace korvel::multijoueur {

ui::Next MultiJoin::key(const Event& event) {
    std::string& code = session().typing_code;
    if (event.key == Key::Return) {
        // Return asks to join even with an empty code, then shows the waiting screen.
        session().join_room(code);
        return show(STATE_MULTI_WAIT);
    }
    if (event.key == Key::Backspace) {
        // Backspace drops the last UTF-8 character, not the last byte.
        code.resize(utf8::without_last(code));
    } else if (event.key == Key::KeypadEnter) {
        // Only the main Return key confirms the code.
    } else {
        const std::string typed = upper_letters_and_digits(event.text);
        // Text with no letter or digit in it is ignored, and the limit counts characters, not
        // bytes.
        if (!typed.empty() && utf8::count(code) < CODE_MAX) code += typed;
    }
    return ui::Next::stay();
}

void MultiJoin::draw(Surface& screen) {
    const Session& s = session();
    ui::Look& look = *s.look;
    const int cx = screen.width() / 2;
    fill(screen, {18, 18, 18});
    look.draw_text(screen, "REJOINDRE", 70, WHITE, {cx, 140});
    look.draw_text(screen, "Code : " + s.typing_code, 45, WHITE, {cx, 280});
    look.draw_text(screen, s.info, 26, WHITE, {cx, 420});
}

}  // namespace korvel::multijoueur
