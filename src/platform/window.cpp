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

void Window::Destroy::operator()(SDL_Window* w) const noexcept { SDL_DestroyWindow(w); }

Window::Window(const std::string& title, int width, int height)
    : window_(SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                               SDL_WINDOW_RESIZABLE)) {
    if (!window_) throw std::runtime_error(std::string("cannot open the window: ") + SDL_GetError());
    set_icon(window_.get());
    if (surface().empty()) throw std::runtime_error(std::string("cannot get the window surface: ") + SDL_GetError());
}

// After a change of size SDL makes the new surface, and frees the old one, when it is next
// asked for it: asking only here keeps the surface handed out from pointing at freed pixels.
Surface& Window::surface() {
    surface_.borrow(SDL_GetWindowSurface(window_.get()));
    return surface_;
}

// The window system applies a mode change asynchronously; wait a little for the new size
// to arrive so that the surface handed back already has it and the notification of the
// change does not come back later as a resize of the player's.
void Window::settle() {
    SDL_Window* window = window_.get();
    int want_w = 0, want_h = 0;
    const bool fullscreen = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    SDL_DisplayMode desktop;
    if (fullscreen && SDL_GetDesktopDisplayMode(SDL_GetWindowDisplayIndex(window), &desktop) == 0) {
        want_w = desktop.w;
        want_h = desktop.h;
    } else {
        SDL_GetWindowSize(window, &want_w, &want_h);
    }
    const Uint64 deadline = SDL_GetTicks64() + 500;
    for (;;) {
        SDL_PumpEvents();
        const Surface& s = surface();
        if (!s.empty() && s.width() == want_w && s.height() == want_h) break;
        if (SDL_GetTicks64() >= deadline) break;
        SDL_Delay(5);
    }
}

Surface& Window::set_windowed(int width, int height, bool resizable) {
    SDL_SetWindowFullscreen(window_.get(), 0);
    SDL_SetWindowResizable(window_.get(), resizable ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowSize(window_.get(), width, height);
    settle();
    return surface();
}

Surface& Window::set_resizable(int width, int height) { return set_windowed(width, height, true); }

Surface& Window::set_fullscreen() {
    SDL_SetWindowFullscreen(window_.get(), SDL_WINDOW_FULLSCREEN_DESKTOP);
    settle();
    return surface();
}

Surface& Window::set_fixed(int width, int height) { return set_windowed(width, height, false); }

void Window::present() { SDL_UpdateWindowSurface(window_.get()); }

}  // namespace korvel
