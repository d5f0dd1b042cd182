#include "platform/clock.hpp"

#include <chrono>
#include <thread>

namespace korvel {
namespace {
testing::FakeTime* g_fake = nullptr;  // set by tests only

void sleep_ms(std::uint64_t ms) {
    if (g_fake != nullptr) {
        g_fake->advance_ms(ms);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
}  // namespace

std::uint64_t ticks_ms() {
    if (g_fake != nullptr) return g_fake->ms;
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

double wall_clock() {
    if (g_fake != nullptr) return g_fake->wall;
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

FrameClock::FrameClock() : last_ms_(ticks_ms()) {}

int FrameClock::tick(int fps) {
    if (fps > 0) {
        const std::uint64_t frame_ms = static_cast<std::uint64_t>(1000 / fps);
        const std::uint64_t spent = ticks_ms() - last_ms_;
        if (spent < frame_ms) sleep_ms(frame_ms - spent);
    }
    const std::uint64_t now = ticks_ms();
    const std::uint64_t elapsed = now - last_ms_;
    last_ms_ = now;
    return static_cast<int>(elapsed);
}

namespace testing {
void use_fake_time(FakeTime* t) { g_fake = t; }
}  // namespace testing

}  // namespace korvel
