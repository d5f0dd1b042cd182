// The local player: a 20 × 20 hit box moved by the keyboard against the map's walls, the
// camera that keeps it in the middle of the window, and its marker.
//
// Each axis is stepped and tested on its own, horizontal first, and only at the end of the
// step; a blocked step is undone by subtracting it again, which with fractional steps does
// not land exactly where it started (the logical position x, y is what stays put).
#pragma once

#include <memory>
#include <utility>

#include "platform/events.hpp"
#include "platform/geometry.hpp"
#include "platform/surface.hpp"

namespace korvel {

class Map;

class Player {
public:
    Player(int x, int y, std::shared_ptr<Map> game_map);

    // One step of movement by the keys held in this frame.
    void handle_input(double dt, const HeldKeys& held);
    std::pair<int, int> get_camera_position(int screen_width, int screen_height) const;
    void draw(Surface& screen, int cam_x, int cam_y) const;

    int x;
    int y;
    double speed = 300;
    int width = 20;
    int height = 20;
    // The map whose walls every step is tested against; kept alive as long as the player.
    std::shared_ptr<Map> game_map;
    Rect rect;
};

}  // namespace korvel
