#include "multijoueur/multi_join.hpp"

#include "platform/draw.hpp"
#include "platform/text_case.hpp"
#include "protocol/utf8.hpp"

namespace korvel::multijoueur {

void MultiJoin::enter() {
    typing_code_.clear();
    session_->info = "Tape le code puis Entrée (ESC pour retour)";
}

ui::Next MultiJoin::handle_event(const Event& event) {
    if (event.key == Key::Return) {
        session_->join_room(typing_code_);
        return ui::Next::show(*wait_);
    }
    if (event.key == Key::Backspace) {
        typing_code_.resize(utf8::without_last(typing_code_));
    } else if (event.key == Key::KeypadEnter) {
        // Only the main Return key confirms the code.
    } else {
        const std::string typed = upper_letters_and_digits(event.text);
        if (!typed.empty() && utf8::count(typing_code_) < CODE_MAX) typing_code_ += typed;
    }
    return ui::Next::stay();
}

void MultiJoin::draw(Surface& screen) {
    ui::Look& look = *session_->look;
    const int cx = screen.width() / 2;
    fill(screen, {18, 18, 18});
    look.draw_text(screen, "REJOINDRE", 70, WHITE, {cx, 140});
    look.draw_text(screen, "Code : " + typing_code_, 45, WHITE, {cx, 280});
    look.draw_text(screen, session_->info, 26, WHITE, {cx, 420});
}

}  // namespace korvel::multijoueur
