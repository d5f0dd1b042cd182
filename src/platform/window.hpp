// The game's one window.
//
// The window owns the Surface that stands for its drawing surface; the three mode
// changes the game uses give back that same object, now at the new mode's size.
#pragma once

#include <string>

#include "platform/surface.hpp"

struct SDL_Window;

namespace korvel {

class Window {
public:
    // A resizable window of width × height with the given caption.
    Window(const std::string& title, int width, int height);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    Surface& surface() { return surface_; }
    SDL_Window* sdl() const { return window_; }

    Surface& set_resizable(int width, int height);
    // Full screen at the desktop's resolution.
    Surface& set_fullscreen();
    // A plain window, neither resizable nor full screen.
    Surface& set_fixed(int width, int height);

    void present();

private:
    void settle();
    SDL_Window* window_ = nullptr;
    Surface surface_;
};

// The window that a window-bound surface stands for; throws if `s` is an owned image.
Window& window_of(Surface& s);

}  // namespace korvel
