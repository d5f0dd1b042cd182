// The fog of level 1: darkness over the whole view but for a hole around the player, who
// is always drawn at the window's centre.
//
// It waits until each of Z, Q, S and D has been seen held; then the hole widens by 50
// pixels a second and, past radius 200, the darkness fades out; at radius 300 it is gone
// and the fog reports itself finished, which opens the level's exit.
//
// The fog is a square layer three times the window's larger side, centred on the window
// and drifting by up to 4 pixels: alpha 0 within the hole, alpha/40 in a ring 195 pixels
// wide around it, full alpha beyond. The layer is never built: draw() blends those three
// zones straight into the window's pixels, row by row, and does nothing where the alpha is 0.
#pragma once

#include <array>

#include "platform/events.hpp"
#include "platform/surface.hpp"

namespace korvel {

class Brouillard {
public:
    static constexpr int gradient_steps = 40;

    // A fog for the window `screen` as it is now: the layer's size is fixed from it.
    explicit Brouillard(const Surface& screen);

    // One frame: the keys held in it, then the hole's growth and the drift.
    void update(double dt, const HeldKeys& held);
    void draw(Surface& screen) const;

    int size;  // side of the fog layer, fixed at creation
    int base_alpha = 245;
    int alpha = 245;
    double rayon = 30;
    double max_rayon = 300;
    double offset_x = 0;
    double offset_y = 0;
    std::array<bool, 4> touches{};  // each of MOVE_KEYS seen held
    bool actif = false;
    bool fini = false;
};

}  // namespace korvel
