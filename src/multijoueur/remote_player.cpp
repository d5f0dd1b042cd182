#include "multijoueur/remote_player.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/draw.hpp"

namespace korvel {

void RemotePlayer::update(double dt) {
    const double a = 1.0 - std::pow(2.718281828, -SMOOTHING * dt);
    rx += (tx - rx) * a;
    ry += (ty - ry) * a;
}

namespace {
// Positions come from the other client; keep the arithmetic of a far-off marker defined.
int clamp_int(std::int64_t v) {
    return static_cast<int>(
        std::clamp<std::int64_t>(v, std::numeric_limits<int>::min() / 2, std::numeric_limits<int>::max() / 2));
}
}  // namespace

void RemotePlayer::draw(Surface& screen, int camera_x, int camera_y) const {
    const int sx = to_int(rx - camera_x);
    const int sy = to_int(ry - camera_y);
    fill_rect(screen, {clamp_int(std::int64_t{sx} - w / 2), clamp_int(std::int64_t{sy} - h / 2), w, h}, COLOR);
}

}  // namespace korvel
