// The rule of level 2: won after `duration` seconds without a key-down of Z, Q, S or D.
#pragma once

#include <array>
#include <vector>

#include "platform/events.hpp"

namespace korvel {

// Only key-downs of these reset the timer: W, A and the arrows move without resetting it.
inline constexpr std::array<Key, 4> MOVE_KEYS{Key::Q, Key::S, Key::D, Key::Z};

class HoldTimer {
public:
    explicit HoldTimer(double duration_s = 15.0) : duration(duration_s), timer(duration_s) {}
    void update(double dt, const std::vector<Event>& events);

    double duration;
    double timer;
    bool completed = false;
};

}  // namespace korvel
