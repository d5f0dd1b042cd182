// Our two maps as the game loads them: level 1 can be won, and not by a shortcut.
#include <gtest/gtest.h>

#include <cmath>

#include "game/game.hpp"
#include "game/map.hpp"
#include "platform/paths.hpp"
#include "support/map_walk.hpp"

namespace korvel {
namespace {

constexpr int STEP = 4;  // a coarse step, shorter than any wall is thick (a step is ~5 px a frame)

class RealMaps : public ::testing::Test {
protected:
    Surface screen = Surface::create(1280, 720, false);
};

TEST_F(RealMaps, LevelOneCanBeWonOnlyTheLongWay) {
    const Map map(Resources::of_this_run().path({"Maps", "map1.tmx"}), screen, Game::ZOOM);
    ASSERT_FALSE(map.collides({1000, 1900, 20, 20})) << "the start is free";
    // The whole exit zone lies in open floor: a hit box standing on it meets no wall.
    const Rect& zone = LEVEL_1.zone_transition;
    static_assert(LEVEL_1.zone_transition == Rect{1054, 630, 20, 20});
    ASSERT_FALSE(map.collides({zone.left, zone.top, 20, 20})) << "the exit zone is free";
    EXPECT_FALSE(map.collision_polygons.empty()) << "at least one polygon wall";

    const std::vector<Point> walk = test::walk_to(map, {1000, 1900}, STEP, LEVEL_1.zone_transition);
    ASSERT_FALSE(walk.empty()) << "no way from the start to the exit";
    // Every frame of the walk covers at most STEP·√2 pixels; the shortest walk is still
    // three times the straight distance.
    const double straight = std::hypot(1054 - 1000, 630 - 1900);
    const auto frames = static_cast<double>(walk.size() - 1);
    EXPECT_GE(frames * STEP * std::sqrt(2.0), 3 * straight) << frames << " frames";

    // Going straight for the exit meets a wall.
    bool blocked = false;
    for (int i = 0; i <= 1000 && !blocked; ++i) {
        const double t = i / 1000.0;
        blocked = map.collides(Rect::from(1000 + t * 54, 1900 - t * 1270, 20, 20));
    }
    EXPECT_TRUE(blocked);
}

TEST_F(RealMaps, LevelTwoStartIsFree) {
    const Map map(Resources::of_this_run().path({"Maps", "map2.tmx"}), screen, Game::ZOOM);
    EXPECT_FALSE(map.collides({200, 200, 20, 20}));
}

}  // namespace
}  // namespace korvel
