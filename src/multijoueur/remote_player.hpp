// The other player's marker in a shared run: a blue square that glides toward the latest
// position received, at the same pace whatever the frame rate.
#pragma once

#include "platform/geometry.hpp"
#include "platform/surface.hpp"

namespace korvel {

class RemotePlayer {
public:
    static constexpr double SMOOTHING = 25.0;
    static constexpr Color COLOR{0, 180, 255};

    explicit RemotePlayer(double x = 0.0, double y = 0.0) : rx(x), ry(y), tx(x), ty(y) {}

    void set_pos(double x, double y) {
        tx = x;
        ty = y;
    }
    // One smoothing step: the remaining distance shrinks by e^(-25·dt).
    void update(double dt);
    // Centred on the smoothed position, in window coordinates after the camera.
    void draw(Surface& screen, int camera_x, int camera_y) const;

    double x() const { return rx; }
    double y() const { return ry; }

    double rx, ry;  // where the marker is drawn
    double tx, ty;  // the latest position received
    int w = 20;
    int h = 20;
};

}  // namespace korvel
