// The join screen: the player types a room's code (letters and digits, upper-cased, at most
// CODE_MAX of them) and Return asks the room server to join that room, showing the waiting
// screen.
#pragma once

#include <cstddef>

#include "multijoueur/multi_screen.hpp"
#include "platform/events.hpp"
#include "platform/surface.hpp"
#include "ui/screen.hpp"

namespace korvel::multijoueur {

inline constexpr std::size_t CODE_MAX = 8;

class MultiJoin final : public MultiScreen {
public:
    explicit MultiJoin(Multiplayer& flow) : MultiScreen(flow, STATE_MULTI_JOIN) {}

    void draw(Surface& screen) override;

private:
    ui::Next key(const Event& event) override;
};

}  // namespace korvel::multijoueur
