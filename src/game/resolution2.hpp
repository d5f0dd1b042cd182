// The rule of level 2: won after `duration` seconds without a key-down of Z, Q, S or D.
#pragma once

#include <span>

#include "game/move_keys.hpp"
#include "platform/events.hpp"

namespace korvel {

class HoldTimer {
public:
    explicit HoldTimer(double duration_s = 15.0) : duration(duration_s), timer(duration_s) {}
    void update(double dt, std::span<const Event> events);

    double duration;
    double timer;
    bool completed = false;
};

}  // namespace korvel
