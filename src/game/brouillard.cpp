#include "game/brouillard.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "game/move_keys.hpp"
#include "platform/draw.hpp"

namespace korvel {
namespace {

// A value from 0 up to but not including 4, also for negative values.
double mod4(double v) {
    double m = std::fmod(v, 4.0);
    if (m < 0) m += 4.0;
    return m;
}

// The pixels of a disc's row at vertical offset dy are those with dx² + dy² < r²:
// the largest such |dx|, or -1 when the row misses the disc.
long long disc_half_width(long long radius, long long dy) {
    if (radius <= 0) return -1;
    const long long rest = radius * radius - dy * dy;
    if (rest <= 0) return -1;
    auto k = static_cast<long long>(std::sqrt(static_cast<double>(rest)));
    while (k * k >= rest) --k;
    while ((k + 1) * (k + 1) < rest) ++k;
    return k;
}

}  // namespace

Brouillard::Brouillard(const Surface& screen) : size(3 * std::max(screen.width(), screen.height())) {}

void Brouillard::update(double dt, const HeldKeys& held) {
    for (std::size_t i = 0; i < MOVE_KEYS.size(); ++i) {
        if (held.held(MOVE_KEYS[i])) touches[i] = true;
    }
    if (std::all_of(touches.begin(), touches.end(), [](bool t) { return t; })) actif = true;
    offset_x += 5 * dt;
    offset_y += 3 * dt;
    if (actif && rayon < max_rayon) {
        rayon += 50 * dt;
        const double distance = max_rayon - rayon;
        alpha = distance < 100 ? to_int(base_alpha * (distance / 100)) : base_alpha;
        if (alpha < 0) alpha = 0;
    }
    if (actif && rayon >= max_rayon && alpha == 0) fini = true;
}

void Brouillard::draw(Surface& screen) const {
    if (alpha <= 0) return;  // a layer of alpha 0 changes no pixel
    const int w = screen.width();
    const int h = screen.height();
    const int half = floor_div(size, 2);
    // The layer's top-left corner, then the centre of its discs, in window pixels.
    const long long left = to_int(floor_div(w, 2) - half + mod4(offset_x) - 2);
    const long long top = to_int(floor_div(h, 2) - half + mod4(offset_y) - 2);
    const long long cx = left + half;
    const long long cy = top + half;
    const long long hole = to_int(rayon);
    const long long ring = to_int(rayon + 5 * (gradient_steps - 1));
    const int ring_alpha = to_int(alpha * (1.0 / gradient_steps));

    const BlackBlend dark(screen, static_cast<std::uint8_t>(std::min(alpha, 255)));
    const BlackBlend dim(screen, static_cast<std::uint8_t>(std::clamp(ring_alpha, 0, 255)));
    const long long x0 = std::max(left, 0LL), x1 = std::min(left + size, static_cast<long long>(w));
    const long long y0 = std::max(top, 0LL), y1 = std::min(top + size, static_cast<long long>(h));
    for (long long y = y0; y < y1; ++y) {
        const int row = static_cast<int>(y);
        const long long ring_k = disc_half_width(ring, y - cy);
        if (ring_k < 0) {
            dark.span(row, x0, x1);
            continue;
        }
        const long long ring_l = std::max(cx - ring_k, x0), ring_r = std::min(cx + ring_k + 1, x1);
        dark.span(row, x0, std::min(ring_l, x1));
        dark.span(row, std::max(ring_r, x0), x1);
        if (ring_alpha <= 0) continue;
        const long long hole_k = disc_half_width(hole, y - cy);
        if (hole_k < 0) {
            dim.span(row, ring_l, ring_r);
        } else {
            dim.span(row, ring_l, std::min(cx - hole_k, ring_r));
            dim.span(row, std::max(cx + hole_k + 1, ring_l), ring_r);
        }
    }
}

}  // namespace korvel
