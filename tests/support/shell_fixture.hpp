// A test fixture that runs the real shell on SDL's dummy video driver, on an App with
// scripted event batches, a scripted keyboard and a fake clock, so that frames run without
// waiting. Each test gets a new App and a new Shell: nothing is carried from one to the next.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "main/shell.hpp"
#include "platform/app.hpp"
#include "platform/clock.hpp"
#include "platform/events.hpp"
#include "platform/termination.hpp"

namespace korvel::test {

class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override { start_shell(); }
    void TearDown() override {
        shell_.reset();
        app_.reset();
        korvel::testing::clear_termination_request();
    }

    // A new App and Shell (the old ones ended first), with `maker` for the multiplayer
    // screens' clients, on the resource root `root` (the game's own if none), beginning in
    // the screen state `start`.
    void start_shell(multijoueur::ClientMaker maker = {}, std::optional<std::string> root = {},
                     shell::ScreenState start = shell::STATE_MENU) {
        shell_.reset();
        app_.reset();
        korvel::testing::clear_termination_request();
        maker_ = maker;
        root_ = root;
        app_ = std::make_unique<App>(AppSeams{&time_, &input_, std::move(root)});
        shell_ = std::make_unique<shell::Shell>(*app_, std::move(maker), start);
    }
    // A new App and Shell as the last ones were made, beginning in the screen state `start`.
    void start_at(shell::ScreenState start) { start_shell(maker_, root_, start); }

    // Runs one whole frame of the shell on `batch`, `ms` milliseconds after the previous one.
    void frame(std::vector<Event> batch, std::uint64_t ms = 17) {
        time_.advance_ms(ms);
        input_.push_batch(std::move(batch));
        run_frame();
    }
    // One whole frame of the shell: a pause menu opened in it runs its own frames, on the
    // batches scripted after, until it closes and the frame is finished.
    void run_frame() {
        shell_->run_frame();
        for (int i = 0; i < 10000 && shell_->frame_interrupted(); ++i) shell_->run_frame();
        ASSERT_FALSE(shell_->frame_interrupted()) << "the pause menu did not close";
    }
    void hold(HeldKeys keys) { input_.set_held_keys(keys); }

    App& app() { return *app_; }
    shell::Shell& shell() { return *shell_; }
    // The shell's own, by their names there.
    shell::ScreenState game_state() { return shell_->game_state(); }
    bool running() { return shell_->running(); }
    double dt() { return shell_->dt(); }
    Surface& screen() { return shell_->screen(); }
    Game& current_game() { return shell_->current_game(); }
    HoldTimer* hold_timer() { return shell_->hold_timer(); }
    Rect play_button_rect() { return shell::play_button_rect(shell_->road().look()); }
    Rect multi_button_rect() { return shell::multi_button_rect(shell_->road().look()); }
    const Surface& background_image() { return shell_->road().look().background_image(); }
    multijoueur::Multiplayer& multiplayer() { return shell_->multiplayer(); }

    FakeClock time_;
    ScriptedInput input_;
    std::unique_ptr<App> app_;
    std::unique_ptr<shell::Shell> shell_;

private:
    multijoueur::ClientMaker maker_;
    std::optional<std::string> root_;
};

}  // namespace korvel::test
