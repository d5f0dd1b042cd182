// The whole solo road in one process: the real shell, frame by frame through run_frame,
// with scripted event batches, scripted keyboard states and a fake clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "game/brouillard.hpp"
#include "game/game.hpp"
#include "game/map.hpp"
#include "game/player.hpp"
#include "game/resolution2.hpp"
#include "main/shell.hpp"
#include "main/title_menu.hpp"
#include "platform/clock.hpp"
#include "platform/draw.hpp"
#include "platform/events.hpp"
#include "support/map_walk.hpp"
#include "support/shell_fixture.hpp"

namespace korvel::shell {
namespace {

const Event SPACE = Event::key_down(Key::Space, " ");
const Event ESCAPE = Event::key_down(Key::Escape);
constexpr Color INTRO_PAGE{70, 10, 10};

// 20 ms frames: the player's 300 pixels a second make exactly 6 pixels a frame.
constexpr std::uint64_t FRAME_MS = 20;
constexpr int STEP_PX = 6;

class SoloRoad : public korvel::test::ShellFixture {
protected:
    void frame(std::vector<Event> batch, std::uint64_t ms = FRAME_MS) { ShellFixture::frame(std::move(batch), ms); }
};

// The keys that make one frame's move of (dx, dy).
std::vector<Key> keys_for(int dx, int dy) {
    std::vector<Key> keys;
    if (dx < 0) keys.push_back(Key::Q);
    if (dx > 0) keys.push_back(Key::D);
    if (dy < 0) keys.push_back(Key::Z);
    if (dy > 0) keys.push_back(Key::S);
    return keys;
}

int non_black_pixels(Surface& s) {
    int n = 0;
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x) n += pixel_at(s, {x, y}) == BLACK ? 0 : 1;
    return n;
}

TEST_F(SoloRoad, FromTheTitleMenuToTheBlackScreen) {
    frame({});
    ASSERT_EQ(game_state(), STATE_MENU);

    // Title menu → first introduction, which types on its dark red page.
    frame({Event::mouse_down(1, play_button_rect().centre())});
    ASSERT_EQ(game_state(), STATE_EXPLANATION1);
    for (int i = 0; i < 10; ++i) frame({});
    EXPECT_EQ(pixel_at(screen(), {5, 5}), INTRO_PAGE);

    // Space → level 1, at rest behind the fog.
    frame({SPACE});
    ASSERT_EQ(game_state(), STATE_GAME1);
    Game& level1 = current_game();
    ASSERT_TRUE(level1.ready);
    ASSERT_NE(level1.brouillard, nullptr);
    EXPECT_EQ(level1.player_x(), 1000);
    EXPECT_EQ(level1.player_y(), 1900);

    // Z, Q, S and D held together open the fog without moving the player (they cancel
    // out); at 20 ms a frame it has gone in the 270th frame.
    hold({Key::Z, Key::Q, Key::S, Key::D});
    int fog_frames = 0;
    while (!level1.brouillard->fini && fog_frames < 400) {
        frame({});
        ++fog_frames;
    }
    EXPECT_EQ(fog_frames, 270);
    EXPECT_EQ(level1.player_x(), 1000);
    EXPECT_EQ(level1.player_y(), 1900);
    ASSERT_EQ(game_state(), STATE_GAME1);

    // Then the shortest walk to the exit, one frame of held keys per move.
    const std::vector<Point> walk =
        test::walk_to(*level1.player->game_map, {1000, 1900}, STEP_PX, LEVEL_1.zone_transition);
    ASSERT_GE(walk.size(), 2u) << "no way from the start to the exit";
    for (std::size_t i = 1; i < walk.size(); ++i) {
        hold(HeldKeys(keys_for(walk[i].x - walk[i - 1].x, walk[i].y - walk[i - 1].y)));
        frame({});
        if (i + 1 == walk.size()) break;
        ASSERT_EQ(game_state(), STATE_GAME1) << "left level 1 at move " << i << " of " << walk.size() - 1;
        ASSERT_EQ((Point{level1.player_x(), level1.player_y()}), walk[i]) << "move " << i;
        ASSERT_EQ((Point{level1.camera_x(), level1.camera_y()}), (Point{walk[i].x - 640, walk[i].y - 360}));
    }
    // The move onto the exit shows the second introduction in that same frame.
    ASSERT_EQ(game_state(), STATE_EXPLANATION2) << walk.size() - 1 << " moves";
    EXPECT_EQ(pixel_at(screen(), {5, 5}), INTRO_PAGE);
    EXPECT_FALSE(current_game().won);
    hold({});

    // Space → level 2; fifteen seconds without Z, Q, S or D, the Space frame included.
    frame({SPACE}, 1000);
    ASSERT_EQ(game_state(), STATE_GAME2);
    ASSERT_NE(hold_timer(), nullptr);
    EXPECT_EQ(current_game().map->id, 2);
    EXPECT_EQ(current_game().brouillard, nullptr);
    for (int s = 2; s <= 14; ++s) {
        frame({}, 1000);
        ASSERT_EQ(game_state(), STATE_GAME2) << s << " s";
    }
    frame({}, 1000);
    ASSERT_EQ(game_state(), STATE_EXPLANATION3);
    EXPECT_EQ(pixel_at(screen(), {5, 5}), INTRO_PAGE);

    // Space → level 3: the whole window black.
    frame({SPACE});
    ASSERT_EQ(game_state(), STATE_GAME3);
    EXPECT_EQ(non_black_pixels(screen()), 0);
    EXPECT_TRUE(running());
}

// The pause menu runs inside the frame's event step with a clock of its own; the shell's
// next frame carries the whole pause as its time step, and level 2 counts it as stillness.
TEST_F(SoloRoad, ThePauseCountsAsStillnessInLevelTwo) {
    start_at(STATE_EXPLANATION2);
    frame({SPACE}, 1000);
    for (int s = 2; s <= 10; ++s) frame({}, 1000);
    ASSERT_EQ(game_state(), STATE_GAME2);
    ASSERT_NE(hold_timer(), nullptr);
    EXPECT_DOUBLE_EQ(hold_timer()->timer, 5.0);

    // Escape opens the menu, which drops the batch pending at its opening, stays open for
    // 312 frames of its own and closes on the Escape of its 313th: 313 × 16 ms of fake time.
    constexpr int MENU_FRAMES = 313;
    input_.push_batch({ESCAPE});
    input_.push_batch({Event::key_down(Key::D)});  // dropped at opening
    for (int i = 1; i < MENU_FRAMES; ++i) input_.push_batch({});
    input_.push_batch({ESCAPE});
    time_.advance_ms(FRAME_MS);
    const std::uint64_t pause_start = time_.ticks_ms();
    run_frame();
    const std::uint64_t pause_ms = time_.ticks_ms() - pause_start;
    EXPECT_EQ(pause_ms, MENU_FRAMES * 16u);
    // That frame itself still ran with the step measured before the pause.
    EXPECT_DOUBLE_EQ(dt(), 0.020);
    ASSERT_EQ(game_state(), STATE_GAME2);
    EXPECT_DOUBLE_EQ(hold_timer()->timer, 4.98);

    // The next frame, with no time of its own, carries the pause: 5.008 s ≥ 4.98 s left.
    frame({}, 0);
    EXPECT_DOUBLE_EQ(dt(), static_cast<double>(pause_ms) / 1000.0);
    EXPECT_EQ(game_state(), STATE_EXPLANATION3);
}

}  // namespace
}  // namespace korvel::shell
