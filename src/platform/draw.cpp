/*
 * Implements drawing by writing 32-bit pixels directly: each shape works out, row by row, the
 * inclusive span of columns it covers and writes that span clipped to the surface. The shape
 * functions, scaling, conversion and BlackBlend first pass their surfaces through checked().
 * Copies and conversions are left to SDL. BlackBlend reproduces SDL's blend of black over a pixel
 * by blitting once per format and alpha, caching what it measured in a map for the process, then
 * applying either one multiplier or per-byte lookup tables.
 */
#include "platform/draw.hpp"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>
#include <utility>

namespace korvel {
namespace {

// The writers index pixels as Uint32, so a surface of any other byte depth is refused; an empty
// surface is a logic error, not a silent no-op.
SDL_Surface* checked(const Surface& s) {
    SDL_Surface* raw = s.sdl();
    if (raw == nullptr) throw std::logic_error("drawing on an empty surface");
    if (raw->format->BytesPerPixel != 4) throw std::logic_error("drawing needs a 32-bit surface");
    return raw;
}

Uint32 map_color(const SDL_Surface* s, Color c) { return SDL_MapRGBA(s->format, c.r, c.g, c.b, c.a); }

// Writes pixels [x0, x1] (inclusive) of row y, clipped to the surface.
void span(SDL_Surface* s, int y, int x0, int x1, Uint32 px) {
    if (y < 0 || y >= s->h) return;
    x0 = std::max(x0, 0);
    x1 = std::min(x1, s->w - 1);
    if (x0 > x1) return;
    // The row start uses pitch rather than w × 4, since rows may be padded; y is widened before
    // multiplying.
    auto* row = reinterpret_cast<Uint32*>(static_cast<Uint8*>(s->pixels) + static_cast<std::ptrdiff_t>(y) * s->pitch);
    std::fill(row + x0, row + x1 + 1, px);
}

struct Span {
    int first;
    int last;  // inclusive; first > last means empty
};

// The pixels of row y whose centres lie inside the rounded rectangle r (radius rad).
Span rounded_span(Rect r, int rad, int y) {
    // {0, -1} is the empty span: it is returned for an empty rectangle or a row outside it.
    if (r.width <= 0 || r.height <= 0 || y < r.top || y >= r.bottom()) return {0, -1};
    // Clamping keeps the corners from overlapping: a 10×6 rectangle asked for radius 5 uses 3.
    rad = std::clamp(rad, 0, std::min(r.width, r.height) / 2);
    // cy is the centre height of the corner circle when y lies in the top or bottom rad rows; -1
    // marks a middle row, which spans the full width.
    const double cy = (y < r.top + rad) ? r.top + rad : (y >= r.bottom() - rad ? r.bottom() - rad : -1.0);
    if (rad == 0 || cy < 0) return {r.left, r.right() - 1};
    // dy is measured from the pixel's centre y + 0.5; hx is the half-width of the circle's chord
    // at that height.
    const double dy = std::abs(y + 0.5 - cy);
    const double sq = static_cast<double>(rad) * rad - dy * dy;
    if (sq < 0) return {0, -1};
    const double hx = std::sqrt(sq);
    // Columns whose centres x + 0.5 fall within the chord: for left 0, rad 4 and the top row, dy =
    // 3.5, hx ≈ 1.94, first = ceil(4 − 1.94 − 0.5) = 2.
    const int first = static_cast<int>(std::ceil(r.left + rad - hx - 0.5));
    const int last = static_cast<int>(std::floor(r.right() - rad + hx - 0.5));
    return {std::max(first, r.left), std::min(last, r.right() - 1)};
}

}  // namespace

void fill(Surface& dst, Color c) {
    SDL_Surface* s = checked(dst);
    SDL_FillRect(s, nullptr, map_color(s, c));
}

void fill_rect(Surface& dst, Rect r, Color c) {
    if (r.width <= 0 || r.height <= 0) return;
    SDL_Surface* s = checked(dst);
    SDL_Rect sr{r.left, r.top, r.width, r.height};
    SDL_FillRect(s, &sr, map_color(s, c));
}

void fill_rounded_rect(Surface& dst, Rect r, int radius, Color c) {
    if (r.width <= 0 || r.height <= 0) return;
    SDL_Surface* s = checked(dst);
    const Uint32 px = map_color(s, c);
    // Only rows inside both r and the surface are visited.
    const int y0 = std::max(r.top, 0), y1 = std::min(r.bottom(), s->h);
    for (int y = y0; y < y1; ++y) {
        const Span sp = rounded_span(r, radius, y);
        span(s, y, sp.first, sp.last, px);
    }
}

void outline_rounded_rect(Surface& dst, Rect r, int radius, int line_width, Color c) {
    if (r.width <= 0 || r.height <= 0 || line_width <= 0) return;
    SDL_Surface* s = checked(dst);
    const Uint32 px = map_color(s, c);
    // The hole is r shrunk by line_width on each side, with the radius shrunk likewise; when it
    // has no area (line_width at least half a side), rounded_span gives empty spans and every row
    // is filled solid.
    const Rect inner{r.left + line_width, r.top + line_width, r.width - 2 * line_width, r.height - 2 * line_width};
    const int inner_radius = std::max(radius - line_width, 0);
    const int y0 = std::max(r.top, 0), y1 = std::min(r.bottom(), s->h);
    for (int y = y0; y < y1; ++y) {
        const Span outer = rounded_span(r, radius, y);
        const Span hole = rounded_span(inner, inner_radius, y);
        if (hole.first > hole.last) {
            span(s, y, outer.first, outer.last, px);
        } else {
            // A row crossing the hole gets the two pieces left and right of it; rows above or
            // below it are filled whole.
            span(s, y, outer.first, hole.first - 1, px);
            span(s, y, hole.last + 1, outer.last, px);
        }
    }
}

void fill_disc(Surface& dst, Point centre, int radius, Color c) {
    if (radius <= 0) return;
    SDL_Surface* s = checked(dst);
    const Uint32 px = map_color(s, c);
    // The squared radius is held in long long so large radii cannot overflow int.
    const long long r2 = static_cast<long long>(radius) * radius;
    // Rows at dy = ±radius are skipped, since no dx satisfies dx² < radius² there.
    const int y0 = std::max(centre.y - radius + 1, 0), y1 = std::min(centre.y + radius - 1, s->h - 1);
    for (int y = y0; y <= y1; ++y) {
        const long long dy = y - centre.y;
        const long long rest = r2 - dy * dy;  // dx² < rest
        // The double square root is only a first guess; the two loops settle on the largest k with
        // k² < rest: radius 5, dy 3 gives rest 16, sqrt 4, and the first loop lowers it to 3.
        long long k = static_cast<long long>(std::sqrt(static_cast<double>(rest)));
        while (k * k >= rest) --k;
        while ((k + 1) * (k + 1) < rest) ++k;
        span(s, y, centre.x - static_cast<int>(k), centre.x + static_cast<int>(k), px);
    }
}

void blit(const Surface& src, Surface& dst, Point at) {
    SDL_Surface* s = src.sdl();
    SDL_Surface* d = dst.sdl();
    if (s == nullptr || d == nullptr) return;
    // The blend mode is set from the source's alpha mask on every call, so a source without alpha
    // is copied straight over; this changes the source surface's own setting.
    SDL_SetSurfaceBlendMode(s, s->format->Amask ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE);
    // SDL_BlitSurface uses only x and y of the destination rectangle and does its own clipping.
    SDL_Rect where{at.x, at.y, 0, 0};
    SDL_BlitSurface(s, nullptr, d, &where);
}

Surface scale_nearest(const Surface& src, int width, int height) {
    SDL_Surface* s = checked(src);
    // Negative sizes become 0; the copy keeps src's exact pixel format, so 32-bit words are copied
    // without conversion.
    Surface out(
        SurfacePtr(SDL_CreateRGBSurfaceWithFormat(0, std::max(width, 0), std::max(height, 0), 32, s->format->format)));
    SDL_Surface* d = out.sdl();
    if (d == nullptr) throw std::runtime_error(std::string("cannot scale a surface: ") + SDL_GetError());
    SDL_BlendMode mode = SDL_BLENDMODE_NONE;
    // The source's blend mode is carried over so that the scaled copy blits the same way.
    SDL_GetSurfaceBlendMode(s, &mode);
    SDL_SetSurfaceBlendMode(d, mode);
    // With no area to fill, or no source pixel to sample, the new surface is returned without
    // sampling.
    if (width <= 0 || height <= 0 || s->w == 0 || s->h == 0) return out;
    for (int y = 0; y < height; ++y) {
        const int sy = static_cast<int>(static_cast<long long>(y) * s->h / height);
        const auto* srow = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(s->pixels) +
                                                           static_cast<std::ptrdiff_t>(sy) * s->pitch);
        auto* drow =
            reinterpret_cast<Uint32*>(static_cast<Uint8*>(d->pixels) + static_cast<std::ptrdiff_t>(y) * d->pitch);
        // Integer nearest-neighbour mapping: stretching a 3-pixel row to 6 reads source columns x
        // × 3 / 6 = 0, 0, 1, 1, 2, 2.
        for (int x = 0; x < width; ++x) drow[x] = srow[static_cast<long long>(x) * s->w / width];
    }
    return out;
}

Surface convert_opaque(const Surface& src, const Surface& like) {
    SDL_Surface* s = checked(src);
    SDL_Surface* l = checked(like);
    // Alpha is dropped by converting to an alpha-less format of the same layout.
    Uint32 format = l->format->format;
    // RGB888 is 32 bits with an unused top byte, so the result has no alpha and still passes
    // checked().
    if (l->format->Amask != 0) format = SDL_PIXELFORMAT_RGB888;
    SDL_Surface* c = SDL_ConvertSurfaceFormat(s, format, 0);
    if (c == nullptr) throw std::runtime_error(std::string("cannot convert a picture: ") + SDL_GetError());
    // No blending, so later blits copy the picture straight over what lies beneath.
    SDL_SetSurfaceBlendMode(c, SDL_BLENDMODE_NONE);
    return Surface(SurfacePtr(c));
}

namespace {

// How the blitter darkens one pixel of format `format` under black of alpha `alpha`: each
// byte of the pixel on its own (the blitter's channels are independent), read back from a
// real blit of every byte value.
struct BlackBlendRule {
    std::array<std::array<std::uint8_t, 256>, 4> table{};
    bool identity = true;
    int multiplier = -1;
};

const BlackBlendRule& black_blend_rule(Uint32 format, std::uint8_t alpha) {
    // Entries are never removed and map nodes never move, so the references handed out stay valid
    // for the whole run.
    static std::map<std::pair<Uint32, std::uint8_t>, BlackBlendRule> rules;
    const auto key = std::make_pair(format, alpha);
    if (auto it = rules.find(key); it != rules.end()) return it->second;

    // The probe is one 256×1 row of black at this alpha, blended by SDL onto a 256×1 row in the
    // target format.
    SurfacePtr src(SDL_CreateRGBSurfaceWithFormat(0, 256, 1, 32, SDL_PIXELFORMAT_ARGB8888));
    SurfacePtr dst(SDL_CreateRGBSurfaceWithFormat(0, 256, 1, 32, format));
    if (!src || !dst) throw std::runtime_error(std::string("cannot measure blending: ") + SDL_GetError());
    SDL_FillRect(src.get(), nullptr, SDL_MapRGBA(src->format, 0, 0, 0, alpha));
    SDL_SetSurfaceBlendMode(src.get(), SDL_BLENDMODE_BLEND);
    auto* dp = static_cast<Uint32*>(dst->pixels);
    // i × 0x01010101 repeats i in all four bytes, so a single blit measures every byte value in
    // every byte position.
    for (Uint32 i = 0; i < 256; ++i) dp[i] = i * 0x01010101u;
    SDL_BlitSurface(src.get(), nullptr, dst.get(), nullptr);

    BlackBlendRule rule;
    for (int b = 0; b < 4; ++b) {
        // table[b][i] is byte b of the blended pixel that started with value i.
        for (Uint32 i = 0; i < 256; ++i) rule.table[b][i] = static_cast<std::uint8_t>(dp[i] >> (8 * b));
    }
    const Uint32 colour_mask = dst->format->Rmask | dst->format->Gmask | dst->format->Bmask | dst->format->Amask;
    for (int b = 0; b < 4; ++b) {
        // Bytes outside every channel mask are padding; forcing their table to identity makes
        // span() leave them as they were.
        if ((colour_mask >> (8 * b) & 0xffu) == 0) {
            for (Uint32 i = 0; i < 256; ++i) rule.table[b][i] = static_cast<std::uint8_t>(i);  // padding: kept
        }
        // identity stays true only if every table maps each value to itself, and then span()
        // writes nothing.
        for (Uint32 i = 0; i < 256; ++i) rule.identity = rule.identity && rule.table[b][i] == i;
    }
    // The multiplier path is tried only when the top byte is not a channel, because that path
    // keeps byte 3 untouched.
    if ((colour_mask & 0xff000000u) == 0) {
        // For alpha 128 the candidates are 127 and 128; the first that reproduces every entry of
        // bytes 0 to 2 exactly is kept, otherwise the tables are used.
        for (int m : {255 - alpha, 256 - alpha}) {
            bool fits = true;
            for (int b = 0; b < 3 && fits; ++b) {
                for (int i = 0; i < 256 && fits; ++i) fits = rule.table[b][i] == ((i * m) >> 8);
            }
            if (fits) {
                rule.multiplier = m;
                break;
            }
        }
    }
    return rules.emplace(key, rule).first->second;
}

}  // namespace

// Pixels, pitch and size are copied once, so the surface must keep its pixels, size and format
// while this object is in use; table_ points into the cache.
BlackBlend::BlackBlend(Surface& dst, std::uint8_t alpha) {
    SDL_Surface* s = checked(dst);
    const BlackBlendRule& rule = black_blend_rule(s->format->format, alpha);
    pixels_ = static_cast<unsigned char*>(s->pixels);
    pitch_ = s->pitch;
    width_ = s->w;
    height_ = s->h;
    identity_ = rule.identity;
    multiplier_ = rule.multiplier;
    table_ = &rule.table;
}

void BlackBlend::span(int y, long long x0, long long x1) const {
    // Unlike the inclusive span() above, x runs over the half-open range [x0, x1), clipped to [0,
    // width).
    if (identity_ || y < 0 || y >= height_) return;
    x0 = std::max(x0, 0LL);
    x1 = std::min(x1, static_cast<long long>(width_));
    if (x0 >= x1) return;
    auto* row = reinterpret_cast<Uint32*>(pixels_ + static_cast<std::ptrdiff_t>(y) * pitch_);
    Uint32* p = row + x0;
    Uint32* const end = row + x1;
    if (multiplier_ >= 0) {
        // Red and blue together, then green: (c × m) >> 8 per byte, without carries between them.
        const auto m = static_cast<Uint32>(multiplier_);
        for (; p != end; ++p) {
            const Uint32 v = *p;
            *p = (((v & 0x00ff00ffu) * m >> 8) & 0x00ff00ffu) | (((v & 0x0000ff00u) * m >> 8) & 0x0000ff00u) |
                 (v & 0xff000000u);
        }
        return;
    }
    const auto& t = *table_;
    // The general path looks up each of the four bytes in its own measured table.
    for (; p != end; ++p) {
        const Uint32 v = *p;
        *p = Uint32{t[0][v & 0xffu]} | Uint32{t[1][v >> 8 & 0xffu]} << 8 | Uint32{t[2][v >> 16 & 0xffu]} << 16 |
             Uint32{t[3][v >> 24]} << 24;
    }
}

Color pixel_at(const Surface& surface, Point p) {
    SDL_Surface* s = surface.sdl();
    // A null or non-32-bit surface also gives transparent black, rather than throwing as the
    // drawing functions do.
    if (s == nullptr || p.x < 0 || p.y < 0 || p.x >= s->w || p.y >= s->h || s->format->BytesPerPixel != 4)
        return {0, 0, 0, 0};
    const auto* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(s->pixels) +
                                                      static_cast<std::ptrdiff_t>(p.y) * s->pitch);
    Color c;
    SDL_GetRGBA(row[p.x], s->format, &c.r, &c.g, &c.b, &c.a);
    return c;
}

}  // namespace korvel
