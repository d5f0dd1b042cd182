/*
 * Implements the system clock on the standard library's steady and system clocks, and a frame
 * clock that paces a loop by sleeping through whatever Clock it was given and then reports the
 * milliseconds that passed.
 */
#include "platform/clock.hpp"

#include <chrono>
#include <thread>

namespace korvel {

std::uint64_t SystemClock::ticks_ms() const {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

double SystemClock::wall() const {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void SystemClock::sleep_ms(std::uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

FrameClock::FrameClock(Clock& clock) : clock_(&clock), last_ms_(clock.ticks_ms()) {}

int FrameClock::tick(int fps) {
    if (fps > 0) {
        // 1000 / fps truncates: at fps 60 a frame is 16 ms, and any fps above 1000 gives 0, so
        // tick never sleeps.
        const std::uint64_t frame_ms = static_cast<std::uint64_t>(1000 / fps);
        const std::uint64_t spent = clock_->ticks_ms() - last_ms_;
        if (spent < frame_ms) clock_->sleep_ms(frame_ms - spent);
    }
    const std::uint64_t now = clock_->ticks_ms();
    // Elapsed is read after the sleep: on a FakeClock at fps 50 with 5 ms spent, sleep advances 15
    // and tick returns 20.
    const std::uint64_t elapsed = now - last_ms_;
    last_ms_ = now;
    return static_cast<int>(elapsed);
}

}  // namespace korvel
