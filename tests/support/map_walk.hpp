// Walking a real map the way held keys move the player: a breadth-first search over the
// player's 20 × 20 hit-box positions, shared by the map tests and the whole-road test.
#pragma once

#include <deque>
#include <unordered_map>
#include <vector>

#include "game/map.hpp"
#include "platform/geometry.hpp"

namespace korvel::test {

// The shortest walk from `start` to the first hit box that touches `goal`, start and end
// included, or an empty one when there is none. Each move is one frame of held keys: up
// to `step` pixels on each axis, the horizontal part stepped and tested first, then the
// vertical part, as the player does. Hit boxes stay inside the map.
inline std::vector<Point> walk_to(const Map& map, Point start, int step, const Rect& goal) {
    const int max_x = map.tmx_data.width * map.tile_width, max_y = map.tmx_data.height * map.tile_height;
    const auto key = [](Point p) { return (static_cast<long long>(p.x) << 32) ^ static_cast<unsigned>(p.y); };
    const auto free = [&](int x, int y) {
        return x >= 0 && y >= 0 && x + 20 <= max_x && y + 20 <= max_y && !map.collides({x, y, 20, 20});
    };
    std::unordered_map<long long, Point> came_from{{key(start), start}};
    std::deque<Point> queue{start};
    while (!queue.empty()) {
        const Point p = queue.front();
        queue.pop_front();
        if (Rect(p.x, p.y, 20, 20).collides(goal)) {
            std::vector<Point> path{p};
            for (Point q = p; !(q == start);) path.push_back(q = came_from.at(key(q)));
            return {path.rbegin(), path.rend()};
        }
        for (int dx = -step; dx <= step; dx += step) {
            for (int dy = -step; dy <= step; dy += step) {
                if ((dx == 0 && dy == 0) || !free(p.x + dx, p.y) || !free(p.x + dx, p.y + dy)) continue;
                const Point next{p.x + dx, p.y + dy};
                if (came_from.emplace(key(next), p).second) queue.push_back(next);
            }
        }
    }
    return {};
}

}  // namespace korvel::test
