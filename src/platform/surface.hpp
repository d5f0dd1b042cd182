// Pixel images, and the window's drawing surface.
//
// A Surface either owns its pixels (a loaded picture, a scaled copy, rendered text, a
// layer) or borrows the window's: the window hands its surface out afresh each time it is
// asked, and a borrowed one holds only until the window next changes size, so drawing code
// is given it for the frame and never keeps it. Game code sees no SDL.
#pragma once

#include <memory>

#include "platform/geometry.hpp"

struct SDL_Surface;

namespace korvel {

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

    // The SDL surface, owned or borrowed. Platform code only.
    SDL_Surface* sdl() const { return owned_ ? owned_.get() : borrowed_; }

private:
    friend class Window;
    // Pixels that someone else owns and frees (SDL, for the window).
    void borrow(SDL_Surface* s) {
        owned_.reset();
        borrowed_ = s;
    }

    SurfacePtr owned_;
    SDL_Surface* borrowed_ = nullptr;
};

}  // namespace korvel
