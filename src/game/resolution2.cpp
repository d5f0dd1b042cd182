#include "game/resolution2.hpp"

#include <algorithm>

namespace korvel {

void HoldTimer::update(double dt, std::span<const Event> events) {
    // Only key-downs of MOVE_KEYS reset it; the reset comes before the countdown, and also
    // after completion.
    for (const Event& event : events) {
        if (event.type == Event::Type::KeyDown &&
            std::find(MOVE_KEYS.begin(), MOVE_KEYS.end(), event.key) != MOVE_KEYS.end()) {
            timer = duration;
        }
    }
    if (!completed) {
        timer -= dt;
        if (timer <= 0) {
            timer = 0;
            completed = true;
        }
    }
}

}  // namespace korvel
