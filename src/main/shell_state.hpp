// The shell's module state, shared by the files of the shell module and nothing else.
#pragma once

#include <memory>
#include <optional>

#include "game/game.hpp"
#include "game/resolution2.hpp"
#include "main/shell.hpp"
#include "platform/clock.hpp"
#include "platform/events.hpp"
#include "platform/window.hpp"

namespace korvel::shell::detail {

struct ShellState {
    ScreenState game_state = STATE_MENU;
    bool running = true;
    std::unique_ptr<Window> window;
    Surface* screen = nullptr;
    std::optional<FrameClock> clock;
    double dt = 0.0;
    // This frame's events and held keys, taken once in the event step.
    FrameInput input;
    std::unique_ptr<Game> game = std::make_unique<Game>();
    std::optional<HoldTimer> hold_timer;

    // Title layout.
    Surface background_image;
    Rect play_button_rect{510, 520, 260, 70};
    Rect multi_button_rect{510, 610, 260, 70};
};

ShellState& state();

}  // namespace korvel::shell::detail
