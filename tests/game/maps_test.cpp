// Our two maps as the game loads them: level 1 can be won, and not by a shortcut.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <unordered_map>

#include "game/game.hpp"
#include "game/map.hpp"
#include "platform/paths.hpp"

namespace korvel {
namespace {

constexpr int kStep = 4;  // a coarse step, shorter than any wall is thick (a step is ~5 px a frame)

struct Walk {
    bool reached = false;
    int frames = 0;  // steps of at most kStep on each axis, as one frame of held keys moves
};

// Breadth-first search over the player's 20 × 20 hit-box positions on a kStep grid, with
// the moves a frame of held keys makes: each axis stepped and tested on its own.
Walk walk_to_exit(const Map& map, Point start) {
    const int max_x = map.tmx_data.width * map.tile_width, max_y = map.tmx_data.height * map.tile_height;
    const auto key = [](int x, int y) { return (static_cast<long long>(x) << 32) ^ static_cast<unsigned>(y); };
    const auto free = [&](int x, int y) {
        return x >= 0 && y >= 0 && x + 20 <= max_x && y + 20 <= max_y && !map.collides({x, y, 20, 20});
    };
    std::unordered_map<long long, int> seen{{key(start.x, start.y), 0}};
    std::deque<Point> queue{start};
    while (!queue.empty()) {
        const Point p = queue.front();
        queue.pop_front();
        const int frames = seen[key(p.x, p.y)];
        if (Rect(p.x, p.y, 20, 20).collides(Game::zone_transition)) return {true, frames};
        for (int dx = -kStep; dx <= kStep; dx += kStep) {
            for (int dy = -kStep; dy <= kStep; dy += kStep) {
                if ((dx == 0 && dy == 0) || !free(p.x + dx, p.y) || !free(p.x + dx, p.y + dy)) continue;
                if (seen.emplace(key(p.x + dx, p.y + dy), frames + 1).second) queue.push_back({p.x + dx, p.y + dy});
            }
        }
    }
    return {};
}

class RealMaps : public ::testing::Test {
protected:
    Surface screen = Surface::create(1280, 720, false);
};

TEST_F(RealMaps, LevelOneCanBeWonOnlyTheLongWay) {
    const Map map(resource_path({"Maps", "map1.tmx"}), screen, Game::kZoom);
    ASSERT_FALSE(map.collides({1000, 1900, 20, 20})) << "the start is free";
    // The whole exit zone lies in open floor: a hit box standing on it meets no wall.
    const Rect& zone = Game::zone_transition;
    static_assert(Game::zone_transition == Rect{1054, 630, 20, 20});
    ASSERT_FALSE(map.collides({zone.left, zone.top, 20, 20})) << "the exit zone is free";
    EXPECT_FALSE(map.collision_polygons.empty()) << "at least one polygon wall";

    const Walk walk = walk_to_exit(map, {1000, 1900});
    ASSERT_TRUE(walk.reached) << "no way from the start to the exit";
    // Every frame of the walk covers at most kStep·√2 pixels; the shortest walk is still
    // three times the straight distance.
    const double straight = std::hypot(1054 - 1000, 630 - 1900);
    EXPECT_GE(walk.frames * kStep * std::sqrt(2.0), 3 * straight) << walk.frames << " frames";

    // Going straight for the exit meets a wall.
    bool blocked = false;
    for (int i = 0; i <= 1000 && !blocked; ++i) {
        const double t = i / 1000.0;
        blocked = map.collides(Rect::from(1000 + t * 54, 1900 - t * 1270, 20, 20));
    }
    EXPECT_TRUE(blocked);
}

TEST_F(RealMaps, LevelTwoStartIsFree) {
    const Map map(resource_path({"Maps", "map2.tmx"}), screen, Game::kZoom);
    EXPECT_FALSE(map.collides({200, 200, 20, 20}));
}

}  // namespace
}  // namespace korvel
