// Time: the frame clock that paces the frame loop, and the wall clock.
#pragma once

#include <cstdint>
#include <functional>

namespace korvel {

// Milliseconds since an arbitrary start (monotonic).
std::uint64_t ticks_ms();
// The wall clock, in fractional seconds.
double wall_clock();

class FrameClock {
public:
    FrameClock();
    // Sleeps so that ticks are at least 1/fps apart, then returns the whole milliseconds
    // since the previous tick (the first one: since construction). Not capped.
    int tick(int fps);

private:
    std::uint64_t last_ms_;
};

// Test seam: a fake time where sleeping advances the clocks instead of waiting.
namespace testing {
struct FakeTime {
    std::uint64_t ms = 1'000'000;
    double wall = 1'000'000.0;
    void advance_ms(std::uint64_t d) {
        ms += d;
        wall += static_cast<double>(d) / 1000.0;
    }
};
// Installs `t` (kept by pointer; nullptr restores the real clocks).
void use_fake_time(FakeTime* t);
}  // namespace testing

}  // namespace korvel
