// The game's one window.
//
// The window hands out its drawing surface for the frame: SDL remakes that surface whenever
// the window's size changes (one of the three mode changes the game uses, or the window
// system resizing it), so whoever draws asks the window for it again each frame.
#pragma once

#include <memory>
#include <string>

#include "platform/surface.hpp"

struct SDL_Window;

namespace korvel {

class Window {
public:
    // A resizable window of width × height with the given caption.
    Window(const std::string& title, int width, int height);

    // The drawing surface at the window's current size, good until the size next changes.
    Surface& surface();

    // Each gives the drawing surface for the new mode.
    Surface& set_resizable(int width, int height);
    // Full screen at the desktop's resolution.
    Surface& set_fullscreen();
    // A plain window, neither resizable nor full screen.
    Surface& set_fixed(int width, int height);

    void present();

private:
    struct Destroy {
        void operator()(SDL_Window* w) const noexcept;
    };

    Surface& set_windowed(int width, int height, bool resizable);
    void settle();

    std::unique_ptr<SDL_Window, Destroy> window_;
    // Borrows SDL's surface of the window; pointed afresh at every call that may remake it.
    Surface surface_;
};

}  // namespace korvel
