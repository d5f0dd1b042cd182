// A test fixture with a real App on SDL's dummy video driver, its window open, a fake clock
// and scripted input: each test gets its own, and nothing is carried from one to the next.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/app.hpp"
#include "platform/clock.hpp"
#include "platform/events.hpp"
#include "platform/surface.hpp"

namespace korvel::test {

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = std::make_unique<App>(AppSeams{&time_, &input_, {}});
        app_->open_window("KORVEL", 1280, 720);
    }
    void TearDown() override { app_.reset(); }

    App& app() { return *app_; }
    // The window surface, resized (resizable mode) to width × height.
    Surface& window_at(int width, int height) { return app_->window().set_resizable(width, height); }

    FakeClock time_;
    ScriptedInput input_;
    std::unique_ptr<App> app_;
};

}  // namespace korvel::test
