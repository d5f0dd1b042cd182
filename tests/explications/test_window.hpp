// One real window for the whole test program, on SDL's dummy video driver.
#pragma once

#include "platform/surface.hpp"
#include "platform/window.hpp"

namespace korvel::test {

// The window surface, resized (resizable mode) to width × height.
inline Surface& window_at(int width, int height) {
    static Window* const window = [] {
        platform_init();
        return new Window("KORVEL", 1280, 720);  // lives until the process ends
    }();
    return window->set_resizable(width, height);
}

}  // namespace korvel::test
