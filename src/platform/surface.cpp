/*
 * Creates and frees SDL surfaces and reads their size and alpha; a Surface holding no pixels
 * answers 0 or false.
 */
#include "platform/surface.hpp"

#include <SDL.h>

#include <stdexcept>
#include <string>

namespace korvel {

void SurfaceDeleter::operator()(SDL_Surface* s) const noexcept { SDL_FreeSurface(s); }

Surface Surface::create(int width, int height, bool with_alpha) {
    const Uint32 format = with_alpha ? SDL_PIXELFORMAT_ARGB8888 : SDL_PIXELFORMAT_RGB888;
    // Negative sizes are clamped to zero before SDL sees them, while the error message still
    // reports the requested values.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, width < 0 ? 0 : width, height < 0 ? 0 : height, 32, format);
    if (s == nullptr) {
        throw std::runtime_error("cannot create a " + std::to_string(width) + "x" + std::to_string(height) +
                                 " surface: " + SDL_GetError());
    }
    // Only images with an alpha channel blend when drawn; opaque ones replace what lies under
    // them.
    SDL_SetSurfaceBlendMode(s, with_alpha ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE);
    return Surface(SurfacePtr(s));
}

int Surface::width() const {
    const SDL_Surface* s = sdl();
    return s ? s->w : 0;
}

int Surface::height() const {
    const SDL_Surface* s = sdl();
    return s ? s->h : 0;
}

bool Surface::has_alpha() const {
    const SDL_Surface* s = sdl();
    return s && s->format->Amask != 0;
}

}  // namespace korvel
