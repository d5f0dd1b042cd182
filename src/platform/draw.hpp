// Drawing primitives on surfaces.
//
// Shapes write their colour, alpha included, into the pixels they cover, without
// blending; outlines lie inside their rectangle. Copies (blit) blend by the source's
// alpha. Scaling never smooths. Everything is clipped to the destination.
#pragma once

#include <array>
#include <cstdint>

#include "platform/geometry.hpp"
#include "platform/surface.hpp"

namespace korvel {

void fill(Surface& dst, Color c);
void fill_rect(Surface& dst, Rect r, Color c);
// Corners rounded with radius `radius` (clamped to half the shorter side).
void fill_rounded_rect(Surface& dst, Rect r, int radius, Color c);
// An outline `line_width` pixels wide lying inside r, following the same rounded corners.
void outline_rounded_rect(Surface& dst, Rect r, int radius, int line_width, Color c);
// Every pixel whose centre offset (dx, dy) from `centre` has dx² + dy² < radius².
void fill_disc(Surface& dst, Point centre, int radius, Color c);

// Copies src onto dst with its top-left corner at `at`, blending by src's alpha.
void blit(const Surface& src, Surface& dst, Point at);
// A new image of exactly width × height, nearest neighbour, keeping src's format.
Surface scale_nearest(const Surface& src, int width, int height);
// A copy of src in the pixel format of `like`, alpha dropped (for opaque backgrounds).
Surface convert_opaque(const Surface& src, const Surface& like);

// Darkens spans of pixels exactly as copying black pixels of alpha `alpha` onto them with
// blit would, bit for bit, without building a black source image: the fog's layer is
// mostly uniform, so it is cheaper to blend its spans straight into the window. The
// rounding is taken from the blitter itself once per pixel format and alpha.
class BlackBlend {
public:
    BlackBlend(Surface& dst, std::uint8_t alpha);
    // Pixels x0 <= x < x1 of row y, clipped to the surface.
    void span(int y, long long x0, long long x1) const;

private:
    unsigned char* pixels_ = nullptr;
    int pitch_ = 0;
    int width_ = 0;
    int height_ = 0;
    bool identity_ = true;
    // Set when every colour byte c becomes (c × multiplier) >> 8 in bytes 0 to 2 (byte 3
    // untouched): then a whole pixel is done with two multiplications.
    int multiplier_ = -1;
    const std::array<std::array<std::uint8_t, 256>, 4>* table_ = nullptr;
};

// Reads one pixel (for tests and checks); out of bounds gives transparent black.
Color pixel_at(const Surface& s, Point p);

}  // namespace korvel
