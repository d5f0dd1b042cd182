/*
 * Tests Player movement on a 200 × 200 cell map whose only content is two collision walls, built
 * at zoom 6 in SetUp. It also tests the camera position and the marker drawing. `moved` creates a
 * player, runs one `handle_input` with the given held keys and frame time, and checks that the hit
 * box follows the position. The cases show a speed of 300 pixels a second (4.8 in 0.016 s),
 * cutting of the new position toward zero, the key layout, and per-axis blocking by walls.
 */
#include "game/player.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "fixtures.hpp"
#include "game/map.hpp"
#include "platform/events.hpp"

namespace korvel::test {
namespace {

using testing_keys = std::vector<Key>;

// Wall A: world (600, 0, 60, 6000). Wall B: world (480, 1020, 96, 60), its right edge at 576.
class PlayerOnMap : public ::testing::Test {
protected:
    // At zoom 6 object 1 becomes wall A (600, 0, 60, 6000), and object 2 becomes wall B (480,
    // 1020, 96, 60).
    void SetUp() override {
        write_file(dir.path() / "walls.tmx",
                   tmx_map(200, 200, 8, 8,
                           limites("  <object id=\"1\" x=\"100\" y=\"0\" width=\"10\" height=\"1000\"/>\n"
                                   "  <object id=\"2\" x=\"80\" y=\"170\" width=\"16\" height=\"10\"/>\n")));
        // The map is shared, so the test can query it after the player has moved.
        map = std::make_shared<Map>(dir / "walls.tmx", screen, 6);
    }

    Player moved(int x, int y, const testing_keys& keys, double dt) {
        Player p(x, y, map);
        p.handle_input(dt, HeldKeys(keys));
        EXPECT_EQ(p.rect, Rect(p.x, p.y, 20, 20)) << "the hit box follows the position";
        return p;
    }

    TempDir dir;
    Surface screen = Surface::create(1280, 720, false);
    std::shared_ptr<Map> map;
};

TEST_F(PlayerOnMap, StepsAreCutTowardZero) {
    struct Case {
        int x, y;
        testing_keys keys;
        double dt;
        int want_x, want_y;
        const char* why;
    };
    // The new position is cut, not the step: 100 − 4.8 = 95.2 gives 95, and −10 + 4.8 = −5.2 gives
    // −5. At 0.5 s the step is 150, so 560 + 150 = 710 passes wall A without touching it.
    const Case cases[] = {
        {100, 100, {Key::D}, 0.016, 104, 100, "+4.8 cut to +4"},
        {100, 100, {Key::Q}, 0.016, 95, 100, "-4.8 cut to -5"},
        {100, 100, {Key::D}, 0.017, 105, 100, "+5.1 cut to +5"},
        {100, 100, {Key::Q}, 0.017, 94, 100, "-5.1 cut to -6"},
        {-10, -10, {Key::D}, 0.016, -5, -10, "below zero the cut goes up: -5.2 gives -5"},
        {-10, -10, {Key::Q}, 0.016, -14, -10, "-14.8 gives -14"},
        {-10, -10, {Key::S}, 0.016, -10, -5, "down below zero"},
        {100, 100, {Key::S}, 0.016, 100, 104, "S moves down"},
        {100, 100, {Key::Down}, 0.016, 100, 104, "the Down arrow moves down"},
        {100, 100, {Key::Right}, 0.016, 104, 100, "the Right arrow moves right"},
        {100, 100, {Key::Z}, 0.016, 100, 95, "Z moves up"},
        {100, 100, {Key::W}, 0.016, 100, 95, "W moves up like Z"},
        {100, 100, {Key::Up}, 0.016, 100, 95, "the Up arrow moves up too"},
        {100, 100, {Key::A}, 0.016, 95, 100, "A moves left like Q"},
        {100, 100, {Key::Left}, 0.016, 95, 100, "the Left arrow moves left too"},
        {100, 100, {Key::Z, Key::W, Key::Up}, 0.016, 100, 95, "keys of one direction count once"},
        {100, 100, {Key::Z, Key::S}, 0.016, 100, 100, "opposites cancel"},
        {100, 100, {Key::Q, Key::D}, 0.017, 100, 100, "opposites cancel"},
        {100, 100, {}, 0.016, 100, 100, "no key, no move"},
        {560, 100, {Key::D}, 0.5, 710, 100, "one long step jumps the 60-pixel wall"},
        {577, 100, {Key::D}, 0.016, 577, 100, "blocked by wall A: x stays"},
        {577, 100, {Key::D, Key::Z}, 0.016, 577, 95, "diagonal into a wall keeps the free axis"},
        {610, 100, {Key::D, Key::S}, 0.016, 610, 100, "inside a wall every step still collides"},
        {610, 100, {Key::Q}, 0.5, 460, 100, "inside a wall, a step that lands free is taken"},
    };
    for (const Case& c : cases) {
        const Player p = moved(c.x, c.y, c.keys, c.dt);
        EXPECT_EQ(p.x, c.want_x) << c.why;
        EXPECT_EQ(p.y, c.want_y) << c.why;
    }
}

// From left 576, +5.1 into wall A puts the box at 581 and the undo at 575 (576 - 0.1 cut
// down); the vertical step is tested there, where it meets wall B, though at 576 it would not.
TEST_F(PlayerOnMap, BlockedStepUndoLeavesTheBoxOnePixelBackForTheVerticalTest) {
    // After the undo, the vertical step of 5.1 puts the box at (575, 1005). That box spans x
    // 575–594 and y 1005–1024, which overlaps wall B, so y stays 1000.
    const Player p = moved(576, 1000, {Key::D, Key::S}, 0.017);
    EXPECT_EQ(p.x, 576);
    EXPECT_EQ(p.y, 1000);
    // At x 576 the box's left edge only touches wall B's right edge, and touching is no collision.
    EXPECT_FALSE(map->collides({576, 1005, 20, 20})) << "the same step from 576 would be free";
}

TEST_F(PlayerOnMap, CameraAndMarker) {
    Player p(1000, 1900, map);
    // The expected values match x − w / 2 with integer division: 1000 − 640 = 360 and 1900 − 360 =
    // 1540. A width of 1281 still halves to 640, and 1279 halves to 639, giving 361.
    EXPECT_EQ(p.get_camera_position(1280, 720), std::make_pair(360, 1540));
    EXPECT_EQ(p.get_camera_position(1281, 721), std::make_pair(360, 1540));
    EXPECT_EQ(p.get_camera_position(1279, 719), std::make_pair(361, 1541));
    for (const auto& [w, h] : {std::pair{1280, 720}, std::pair{1281, 721}}) {
        Surface s = Surface::create(w, h, false);
        const auto [cx, cy] = p.get_camera_position(w, h);
        // The hit box lands at 1000 − 360 = 640 and 1900 − 1540 = 360, which is where the green
        // outline is checked.
        p.draw(s, cx, cy);
        // Red square at (630, 350); the 2-pixel green outline starts at the centre (640, 360).
        EXPECT_EQ(pixel_at(s, {630, 350}), (Color{255, 0, 0}));
        EXPECT_EQ(pixel_at(s, {629, 350}), (Color{0, 0, 0}));
        EXPECT_EQ(pixel_at(s, {640, 360}), (Color{0, 255, 0}));
        EXPECT_EQ(pixel_at(s, {641, 361}), (Color{0, 255, 0}));
        EXPECT_EQ(pixel_at(s, {642, 362}), (Color{255, 0, 0})) << "inside the outline the red shows";
        EXPECT_EQ(pixel_at(s, {659, 379}), (Color{0, 255, 0}));
        // The outline ends at 659 and 379, the last pixels of the 20-pixel hit box.
        EXPECT_EQ(pixel_at(s, {660, 380}), (Color{0, 0, 0}));
    }
}

}  // namespace
}  // namespace korvel::test
