/*
 * Tests Game::setup, update and the level win rules, first directly on a ResourceRoot built in a
 * temporary folder, then through the shell's level start-ups. setup prints a resource debug block
 * to standard output, compared here with expected_block, and must leave the working directory as
 * it found it. On any failure it prints one error line after the block plus a trace on standard
 * error, and the game stays not ready, so update and draw then do nothing. Level 1 gets a fog, and
 * its exit zone counts only once the fog is finished. Level 2 has a hold timer won by standing
 * still for 15 s. take_won hands each verdict out once.
 */
#include "game/game.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures.hpp"
#include "game/brouillard.hpp"
#include "game/map.hpp"
#include "game/player.hpp"
#include "main/shell.hpp"
#include "platform/events.hpp"
#include "platform/paths.hpp"
#include "platform/window.hpp"
#include "support/shell_fixture.hpp"
#include "support/tree.hpp"

namespace korvel::test {
namespace {

// A resource root of our own: Maps/map1.tmx and Maps/map2.tmx (40 × 50 cells of 8 map
// pixels, one tile picture that is red in map 1 and blue in map 2), their tileset images
// under Jeux/assets/tilesets as in the game.
class ResourceRoot {
public:
    // dir is declared before root_, so it is built first and root_'s initializer can use its path.
    explicit ResourceRoot(const std::string& name = "root") : root_(dir.path() / name) {
        // The colour varies with x and y in each picture, so a tile scaled or placed wrongly shows
        // up in the pixels.
        write_png(root_ / "Jeux" / "assets" / "tilesets" / "sol.png", 8, 8, [](int x, int y) {
            return Color{static_cast<std::uint8_t>(100 + x), static_cast<std::uint8_t>(y), 0, 255};
        });
        write_png(root_ / "Jeux" / "assets" / "tilesets" / "eau.png", 8, 8, [](int x, int y) {
            return Color{0, static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(100 + x), 255};
        });
        write_map("map1.tmx", "sol.png");
        write_map("map2.tmx", "eau.png");
        // The title menu's picture, for a shell started on this root.
        fs::copy_file(fs::path(KORVEL_TEST_SOURCE_ROOT) / "Jeux" / "assets" / "fond.png",
                      root_ / "Jeux" / "assets" / "fond.png");
    }
    Resources files() const { return Resources(root_.string()); }

    // By default the limites group holds one 8×8 rectangle. Passing an empty string leaves the map
    // without that group, which setup rejects.
    void write_map(
        const std::string& name, const std::string& image,
        const std::string& walls = limites("  <object id=\"1\" x=\"10\" y=\"10\" width=\"8\" height=\"8\"/>\n")) {
        // 40 × 50 = 2000 cells, every one using the tileset's only tile, gid 1.
        write_file(
            root_ / "Maps" / name,
            tmx_map(
                40, 50, 8, 8,
                " <tileset firstgid=\"1\" name=\"t\" tilewidth=\"8\" tileheight=\"8\" tilecount=\"1\" columns=\"1\">\n"
                "  <image source=\"../Jeux/assets/tilesets/" +
                    image + "\" width=\"8\" height=\"8\"/>\n </tileset>\n" +
                    csv_layer(1, "sol", 40, 50, std::vector<int>(2000, 1)) + walls));
    }
    fs::path maps() const { return root_ / "Maps"; }
    const fs::path& root() const { return root_; }

private:
    TempDir dir;
    fs::path root_;
};

std::string expected_block(const fs::path& root, const std::string& map_name, bool exists) {
    // A file missing at the root is looked for under "_internal", where it is not either.
    const fs::path map_path = exists ? root / "Maps" / map_name : root / "_internal" / "Maps" / map_name;
    return "=== RESOURCE DEBUG ===\n"
           "executable     : " +
           executable_path() +
           "\n"
           "cwd            : " +
           fs::current_path().string() +
           "\n"
           "packaged       : False\n"
           "unpack_dir     : None\n"
           "base_dir       : " +
           root.string() +
           "\n"
           "map_path       : " +
           map_path.string() +
           "\n"
           "exists(map)    : " +
           (exists ? "True" : "False") +
           "\n"
           "======================\n";
}

class GameSetup : public ::testing::Test {
protected:
    Surface screen = Surface::create(1280, 720, false);
};

// A fresh Game per level, so no state carries over from level 1 to level 2.
TEST_F(GameSetup, LevelOneAndTwoPrintTheBlockAndLeaveTheFolder) {
    ResourceRoot root;
    const fs::path before = fs::current_path();
    for (const bool second : {false, true}) {
        Game game;
        ::testing::internal::CaptureStdout();
        game.setup(screen, root.files(), second ? LEVEL_2 : LEVEL_1);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, expected_block(root.root(), second ? "map2.tmx" : "map1.tmx", true));
        EXPECT_EQ(fs::current_path(), before);
        ASSERT_TRUE(game.ready);
        // Level 1 starts at (1000, 1900) and level 2 at (200, 200).
        EXPECT_EQ(game.player_x(), second ? 200 : 1000);
        EXPECT_EQ(game.player_y(), second ? 200 : 1900);
        EXPECT_EQ(game.map->zoom, 6);
        EXPECT_EQ(game.map->id, second ? 2 : 1);
        EXPECT_EQ(game.brouillard != nullptr, !second);
        // Pointer equality: the player collides with the very map object that is drawn, not a
        // second copy.
        EXPECT_EQ(game.player->game_map, game.map) << "one map, drawn and collided";
        EXPECT_FALSE(game.won);
    }
}

TEST_F(GameSetup, FailuresAreReportedAndLeaveTheGameNotReady) {
    struct Case {
        const char* why;
        std::function<void(ResourceRoot&)> damage;
        bool map_exists;
    };
    const Case cases[] = {
        {"missing map", [](ResourceRoot& r) { fs::remove(r.maps() / "map1.tmx"); }, false},
        {"no limites layer", [](ResourceRoot& r) { r.write_map("map1.tmx", "sol.png", ""); }, true},
        {"missing tileset picture",
         [](ResourceRoot& r) { fs::remove(r.root() / "Jeux" / "assets" / "tilesets" / "sol.png"); }, true},
    };
    const fs::path before = fs::current_path();
    for (const Case& c : cases) {
        ResourceRoot root;
        c.damage(root);
        Game game;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        game.setup(screen, root.files());
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        const std::string block = expected_block(root.root(), "map1.tmx", c.map_exists);
        // The block comes first even on failure, so a wrong prefix makes the rest of the checks
        // meaningless.
        ASSERT_EQ(out.substr(0, block.size()), block) << c.why;
        const std::string rest = out.substr(block.size());
        // rfind with position 0 tests that the rest starts with the error prefix.
        EXPECT_EQ(rest.rfind("ERREUR pendant setup: ", 0), 0u) << c.why << ": " << rest;
        EXPECT_NE(rest.find("map1.tmx"), std::string::npos) << c.why << ": the failure names the file";
        // Exactly one line follows the block: the error message alone.
        EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1) << c.why << ": one line";
        EXPECT_FALSE(err.empty()) << c.why << ": a trace on standard error";
        EXPECT_FALSE(game.ready) << c.why;
        EXPECT_EQ(fs::current_path(), before) << c.why;
        EXPECT_EQ(game.player_x(), 0);
        EXPECT_EQ(game.camera_x(), 0);
        // A game that is not ready neither moves nor draws.
        fill(screen, Color{1, 2, 3});
        // A not-ready game must survive update and draw without touching the screen.
        game.update(screen, 1.0, {});
        game.draw(screen);
        EXPECT_EQ(pixel_at(screen, {640, 360}), (Color{1, 2, 3}));
    }
}

// A resource root whose own path contains "map1" must not give level 2 a fog.
TEST_F(GameSetup, FogGoesByTheLevelOnly) {
    // The folder name contains "map1", yet level 2 must still get no fog, since the fog depends on
    // the level alone.
    ResourceRoot root("games-map1-copy");
    Game game;
    ::testing::internal::CaptureStdout();
    game.setup(screen, root.files(), LEVEL_2);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(game.ready);
    EXPECT_EQ(game.brouillard, nullptr);
}

TEST_F(GameSetup, ExitOnlyOnceTheFogHasFinished) {
    ResourceRoot root;
    Game game;
    ::testing::internal::CaptureStdout();
    game.setup(screen, root.files());
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(game.ready);
    Player& p = *game.player;
    // x and rect.left (and y and rect.top) are set together so that the position and the collision
    // box agree.
    p.x = p.rect.left = 1054;
    p.y = p.rect.top = 640;

    game.update(screen, 0.02, {});
    EXPECT_FALSE(game.won) << "the zone does nothing while the fog is there";
    // The camera centres the player: 1054 − 640 = 414 and 640 − 360 = 280.
    EXPECT_EQ(game.camera_x(), 1054 - 640);
    EXPECT_EQ(game.camera_y(), 640 - 360);

    // Z, Q, S and D held together cancel out: the fog opens while the player stands still.
    const HeldKeys zqsd{Key::Z, Key::Q, Key::S, Key::D};
    // Three seconds grow the radius to 30 + 150 = 180. The next 3 s would reach 330, which is
    // clamped to 300 and finishes the fog.
    game.update(screen, 3.0, zqsd);
    EXPECT_FALSE(game.won);
    p.x = p.rect.left = 1200;  // walk out of the zone
    game.update(screen, 3.0, {});
    ASSERT_TRUE(game.brouillard->fini);
    EXPECT_FALSE(game.won) << "finished, but outside the zone";
    EXPECT_EQ(game.camera_x(), 1200 - 640);

    // Back into the zone: the exit is taken and the camera keeps its last value.
    p.x = p.rect.left = 1040;  // the box [1040, 1060) meets the zone [1054, 1074)
    game.update(screen, 0.02, {});
    EXPECT_TRUE(game.won);
    // Once won, the camera stops following even though the player moved.
    EXPECT_EQ(game.camera_x(), 1200 - 640);
    game.update(screen, 0.02, {});
    EXPECT_EQ(game.camera_x(), 1200 - 640) << "still in the zone, the camera stands still";
    // The intervals are half-open, so boxes that merely touch do not overlap. The game is out of
    // the zone and the camera follows again.
    p.x = p.rect.left = 1034;  // [1034, 1054) only touches the zone
    game.update(screen, 0.02, {});
    EXPECT_EQ(game.camera_x(), 1034 - 640);
}

// The game alone judges its level's rule, and the verdict is taken once. Level 2 counts its
// stillness from the frame's batch, whether or not its map could be loaded.
TEST_F(GameSetup, TheLevelsRuleIsJudgedByTheGameAndTakenOnce) {
    const std::vector<Event> d_down{Event::key_down(Key::D, "d")};
    const std::vector<Event> space_down{Event::key_down(Key::Space, " ")};
    struct Step {
        double dt;
        std::vector<Event> events;
        bool won;
    };
    struct Case {
        const char* what;
        LevelSpec level;
        bool map_missing;
        std::vector<Step> steps;
    };
    // The hold timer is 15 s: 14.9 s is not enough and 0.1 s more reaches it. A D key-down resets
    // the count, so only the 15.0 s after it wins. Space does not reset it, and level 2 counts
    // even when its map failed to load.
    const Case cases[] = {
        {"level 2, still", LEVEL_2, false, {{14.9, {}, false}, {0.1, {}, true}, {0.1, {}, true}}},
        {"level 2, a move key resets", LEVEL_2, false, {{14.9, {}, false}, {0.2, d_down, false}, {15.0, {}, true}}},
        {"level 2, other keys do not", LEVEL_2, false, {{14.9, space_down, false}, {0.1, space_down, true}}},
        {"level 2 without its map", LEVEL_2, true, {{14.9, {}, false}, {0.1, {}, true}}},
        {"level 1 has no timer", LEVEL_1, false, {{100.0, {}, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResourceRoot root;
        if (c.map_missing) fs::remove(root.maps() / "map2.tmx");
        Game game;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        game.setup(screen, root.files(), c.level);
        ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(game.ready, !c.map_missing);
        // Only a level whose rule is stillness gets a hold timer.
        ASSERT_EQ(game.hold_timer.has_value(), c.level.win == WinRule::stillness);
        for (const Step& step : c.steps) {
            // Held keys are empty. Only the frame's batch of events can reset the stillness count.
            game.update(screen, step.dt, {}, step.events);
            EXPECT_EQ(game.take_won(), step.won) << "after " << step.dt << " s";
            EXPECT_FALSE(game.take_won()) << "a verdict is taken once";
        }
    }

    // Level 1: the exit, reached once the fog has gone, is reported once per update in it.
    ResourceRoot root;
    Game game;
    ::testing::internal::CaptureStdout();
    game.setup(screen, root.files(), LEVEL_1);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(game.ready);
    // 6 s with Z, Q, S and D held takes the radius to 30 + 300, clamped to 300, so the fog
    // finishes in this one update.
    game.update(screen, 6.0, {Key::Z, Key::Q, Key::S, Key::D});
    ASSERT_TRUE(game.brouillard->fini);
    EXPECT_FALSE(game.take_won());
    Player& p = *game.player;
    p.x = p.rect.left = 1054;
    p.y = p.rect.top = 640;
    game.update(screen, 0.02, {});
    EXPECT_TRUE(game.take_won());
    EXPECT_FALSE(game.take_won());
}

// The shell's level set-ups, first frames included, on the real shell state and window.
class Levels : public ShellFixture {
protected:
    // Every test starts a shell on its own ResourceRoot, so the levels load the small test maps.
    void SetUp() override { start_shell({}, root_.root().string()); }
    // One frame with the given events (dt 0, as the frame after set-up carries the load time).
    void frame(std::vector<Event> events) {
        input_.script({std::move(events)});
        shell().handle_events();
        shell().update();
        shell().draw();
    }
    ResourceRoot root_;
};

TEST_F(Levels, FirstFrameOfEachLevel) {
    // A shell started on this root says that it has no music: not the levels' business.
    start_at(shell::STATE_EXPLANATION1);
    ::testing::internal::CaptureStdout();
    // Space on the first explanation screen starts level 1 within this same frame.
    frame({Event::key_down(Key::Space)});
    Game& one = current_game();
    ASSERT_TRUE(one.ready);
    EXPECT_EQ(game_state(), shell::STATE_GAME1);
    EXPECT_EQ(one.map->id, 1);
    EXPECT_EQ(one.map, one.player->game_map) << "the map is loaded once, drawn and collided";
    // Camera is (1000 − 640, 1900 − 360) = (360, 1540).
    EXPECT_EQ(one.camera_x(), 1000 - 640);
    EXPECT_EQ(one.camera_y(), 1900 - 360);
    const Surface& screen = shell().screen();
    // The pixel sits under the fog's clear hole near the screen centre, so it shows the player
    // marker unchanged.
    EXPECT_EQ(pixel_at(screen, {630, 350}), (Color{255, 0, 0})) << "the marker, under the clear hole";
    const Color far = pixel_at(screen, {0, 0});  // (104, 0, 0) under 245 of darkness
    EXPECT_LT(far.r, 10);
    EXPECT_GT(far.r, 0);

    std::string out = ::testing::internal::GetCapturedStdout();
    start_at(shell::STATE_EXPLANATION2);
    ::testing::internal::CaptureStdout();
    frame({Event::key_down(Key::Space)});
    const Surface& screen2 = shell().screen();
    out += ::testing::internal::GetCapturedStdout();
    Game& two = current_game();
    ASSERT_TRUE(two.ready);
    EXPECT_EQ(two.map->id, 2);
    EXPECT_EQ(two.brouillard, nullptr);
    EXPECT_FALSE(two.won);
    EXPECT_EQ(two.player_x(), 200);
    EXPECT_EQ(two.player_y(), 200);
    // 200 − 640 = −440 and 200 − 360 = −160, so the map's top-left cell is drawn at screen (440,
    // 160).
    EXPECT_EQ(two.camera_x(), -440);
    EXPECT_EQ(two.camera_y(), -160);
    ASSERT_NE(hold_timer(), nullptr);
    // The hold timer starts at 15.
    EXPECT_EQ(hold_timer()->timer, 15);
    EXPECT_EQ(pixel_at(screen2, {440, 160}), (Color{0, 0, 100})) << "map 2's first cell";
    // Left of the map the view's fill colour shows through.
    EXPECT_EQ(pixel_at(screen2, {439, 160}), (Color{20, 20, 20})) << "the view's fill";
    // Each debug block is 9 lines (header, seven fields, footer), so 18 lines mean the two blocks
    // and no other output.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 18) << "two diagnostics blocks and nothing else:\n" << out;
}

TEST_F(Levels, SetUpFailuresLeaveTheGameNotReadyWithoutCrashing) {
    fs::remove(root_.maps() / "map2.tmx");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // start_level is called directly, with no frames in between, to check that a failed start does
    // not crash.
    shell().start_level(LEVEL_2);
    EXPECT_FALSE(current_game().ready);
    shell().start_level(LEVEL_1);
    ASSERT_TRUE(current_game().ready);
    shell().start_level(LEVEL_2);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(current_game().ready);
    std::size_t errors = 0;
    // The error line follows the block's last line feed, so searching with the leading "\n" counts
    // only whole error lines.
    for (std::size_t at = out.find("\nERREUR pendant setup: "); at != std::string::npos;
         at = out.find("\nERREUR pendant setup: ", at + 1)) {
        ++errors;
    }
    // Both level 2 starts fail, and the level 1 start between them succeeds without printing an
    // error.
    EXPECT_EQ(errors, 2u) << out;
}

}  // namespace
}  // namespace korvel::test
