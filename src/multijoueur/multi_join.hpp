// The join screen: the player types a room's code (letters and digits, upper-cased, at most
// CODE_MAX of them) and Return asks the room server to join that room, showing the waiting
// screen.
#pragma once

#include <cstddef>
#include <string>

#include "multijoueur/session.hpp"
#include "platform/events.hpp"
#include "platform/surface.hpp"
#include "ui/screen.hpp"

namespace korvel::multijoueur {

inline constexpr std::size_t CODE_MAX = 8;

class MultiJoin final : public ui::Screen {
public:
    // `session` and `wait` must outlive the screen.
    MultiJoin(Session& session, ui::Screen& wait) : session_(&session), wait_(&wait) {}

    // A new code to type; the info line says how.
    void enter() override;
    // A key-down (the only events the multiplayer screens are offered).
    ui::Next handle_event(const Event& event) override;
    void draw(Surface& screen) override;

    const std::string& typing_code() const { return typing_code_; }
    void clear_code() { typing_code_.clear(); }

private:
    Session* session_;
    ui::Screen* wait_;
    std::string typing_code_;
};

}  // namespace korvel::multijoueur
