// Time: where the game reads it (a Clock), and the frame clock that paces a frame loop.
#pragma once

#include <cstdint>

namespace korvel {

// The source of time. The game runs on the system's clocks; tests and tools run it on a
// FakeClock, so that frames follow one another without waiting.
class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary start (monotonic).
    virtual std::uint64_t ticks_ms() const = 0;
    // The wall clock, in fractional seconds.
    virtual double wall() const = 0;
    virtual void sleep_ms(std::uint64_t ms) = 0;
};

class SystemClock final : public Clock {
public:
    std::uint64_t ticks_ms() const override;
    double wall() const override;
    void sleep_ms(std::uint64_t ms) override;
};

// Time that moves only when told to, or when someone sleeps on it.
class FakeClock final : public Clock {
public:
    std::uint64_t ticks_ms() const override { return ms_; }
    double wall() const override { return wall_; }
    void sleep_ms(std::uint64_t ms) override { advance_ms(ms); }
    void advance_ms(std::uint64_t d) {
        ms_ += d;
        wall_ += static_cast<double>(d) / 1000.0;
    }
    // The wall clock alone, as when the system's time is set.
    void set_wall(double seconds) { wall_ = seconds; }

private:
    std::uint64_t ms_ = 1'000'000;
    double wall_ = 1'000'000.0;
};

class FrameClock {
public:
    explicit FrameClock(Clock& clock);
    // Sleeps so that ticks are at least 1/fps apart, then returns the whole milliseconds
    // since the previous tick (the first one: since construction). Not capped.
    int tick(int fps);

private:
    Clock* clock_;
    std::uint64_t last_ms_;
};

}  // namespace korvel
