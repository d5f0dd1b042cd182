// Pixel images, and the window's drawing surface.
//
// A Surface either owns its pixels (a loaded picture, a scaled copy, rendered text, a
// layer) or stands for the window: then it is one object for the whole run, and every
// access gives the window's current pixels at its current size, whatever mode the window
// has been switched to since. Game code holds Surfaces by reference and never sees SDL.
#pragma once

#include <memory>

#include "platform/geometry.hpp"

struct SDL_Surface;

namespace korvel {

class Window;

struct SurfaceDeleter {
    void operator()(SDL_Surface* s) const noexcept;
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

class Surface {
public:
    Surface() = default;
    explicit Surface(SurfacePtr owned) : owned_(std::move(owned)) {}
    Surface(Surface&&) noexcept = default;
    Surface& operator=(Surface&&) noexcept = default;
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    // A new image filled with transparent black (with_alpha) or opaque black.
    static Surface create(int width, int height, bool with_alpha);

    int width() const;
    int height() const;
    bool empty() const { return sdl() == nullptr; }
    bool has_alpha() const;

    // The current SDL surface: for the window, the one of its current mode. Platform code only.
    SDL_Surface* sdl() const;
    // The window this surface stands for, or nullptr for an owned image.
    Window* window() const { return window_; }

private:
    friend class Window;
    explicit Surface(Window* window) : window_(window) {}

    SurfacePtr owned_;
    Window* window_ = nullptr;
};

}  // namespace korvel
