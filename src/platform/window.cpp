#include "platform/window.hpp"

#include <SDL.h>
#include <SDL_image.h>

#include <span>
#include <stdexcept>
#include <string>

namespace korvel {

// The application icon as a PNG file, built into the program (src/platform/CMakeLists.txt).
std::span<const unsigned char> window_icon_png();

namespace {

// The window shows the picture of the desktop entry in the task bar and the window switcher.
// A nicety: a window without it is still the game's window, so a failure is not one.
void set_icon(SDL_Window* window) {
    const auto png = window_icon_png();
    SDL_RWops* file = SDL_RWFromConstMem(png.data(), static_cast<int>(png.size()));
    if (file == nullptr) return;
    const SurfacePtr icon(IMG_Load_RW(file, 1));
    // SDL keeps a copy of its own.
    if (icon) SDL_SetWindowIcon(window, icon.get());
}

}  // namespace

Window::Window(const std::string& title, int width, int height) : surface_(this) {
    window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                               SDL_WINDOW_RESIZABLE);
    if (window_ == nullptr) throw std::runtime_error(std::string("cannot open the window: ") + SDL_GetError());
    set_icon(window_);
    if (SDL_GetWindowSurface(window_) == nullptr) {
        throw std::runtime_error(std::string("cannot get the window surface: ") + SDL_GetError());
    }
}

Window::~Window() {
    if (window_ != nullptr) SDL_DestroyWindow(window_);
}

// The window system applies a mode change asynchronously; wait a little for the new size
// to arrive so that the surface handed back already has it and the notification of the
// change does not come back later as a resize of the player's.
void Window::settle() {
    int want_w = 0, want_h = 0;
    const bool fullscreen = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    SDL_DisplayMode desktop;
    if (fullscreen && SDL_GetDesktopDisplayMode(SDL_GetWindowDisplayIndex(window_), &desktop) == 0) {
        want_w = desktop.w;
        want_h = desktop.h;
    } else {
        SDL_GetWindowSize(window_, &want_w, &want_h);
    }
    const Uint64 deadline = SDL_GetTicks64() + 500;
    for (;;) {
        SDL_PumpEvents();
        SDL_Surface* s = SDL_GetWindowSurface(window_);
        if (s != nullptr && s->w == want_w && s->h == want_h) break;
        if (SDL_GetTicks64() >= deadline) break;
        SDL_Delay(5);
    }
}

Surface& Window::set_resizable(int width, int height) {
    SDL_SetWindowFullscreen(window_, 0);
    SDL_SetWindowResizable(window_, SDL_TRUE);
    SDL_SetWindowSize(window_, width, height);
    settle();
    return surface_;
}

Surface& Window::set_fullscreen() {
    SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
    settle();
    return surface_;
}

Surface& Window::set_fixed(int width, int height) {
    SDL_SetWindowFullscreen(window_, 0);
    SDL_SetWindowResizable(window_, SDL_FALSE);
    SDL_SetWindowSize(window_, width, height);
    settle();
    return surface_;
}

void Window::present() { SDL_UpdateWindowSurface(window_); }

Window& window_of(Surface& s) {
    if (s.window() == nullptr) throw std::logic_error("this surface is not the window's");
    return *s.window();
}

}  // namespace korvel
