// A test fixture that runs the real shell on SDL's dummy video driver, with scripted event
// batches, a scripted keyboard and a fake clock, so that frames run without waiting.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "main/shell.hpp"
#include "platform/clock.hpp"
#include "platform/events.hpp"

namespace korvel::test {

class ShellFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { shell::init(); }
    void SetUp() override {
        korvel::testing::use_fake_time(&time_);
        korvel::testing::script_events({});
        korvel::testing::set_held_keys({});
        shell::reset_for_tests();
    }
    void TearDown() override {
        korvel::testing::use_real_input();
        korvel::testing::use_fake_time(nullptr);
    }
    // Runs one whole frame on `batch`, `ms` milliseconds after the previous one.
    void frame(std::vector<Event> batch, std::uint64_t ms = 17) {
        time_.advance_ms(ms);
        korvel::testing::push_batch(std::move(batch));
        shell::run_frame();
    }

    korvel::testing::FakeTime time_;
};

}  // namespace korvel::test
