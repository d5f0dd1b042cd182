// The shell driven through its real functions, on SDL's dummy video driver, with scripted
// event batches and a fake clock.
#include "main/shell.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "game/resolution2.hpp"
#include "main/title_menu.hpp"
#include "multijoueur/multijoueur.hpp"
#include "net/net_client.hpp"
#include "platform/clock.hpp"
#include "platform/draw.hpp"
#include "platform/events.hpp"
#include "platform/media.hpp"
#include "platform/termination.hpp"
#include "protocol/json_text.hpp"
#include "support/multiplayer_support.hpp"
#include "support/shell_fixture.hpp"

namespace korvel::shell {
namespace {

class ShellTest : public korvel::test::ShellFixture {
protected:
    Point jouer() { return play_button_rect().centre(); }
    Point multi() { return multi_button_rect().centre(); }
};

TEST_F(ShellTest, TitleLayoutFollowsTheWindowSize) {
    EXPECT_EQ(play_button_rect(), Rect(510, 520, 260, 70));
    EXPECT_EQ(multi_button_rect(), Rect(510, 610, 260, 70));
    EXPECT_EQ(background_image().width(), 1280);
    EXPECT_EQ(background_image().height(), 720);

    frame({Event::resize(801, 600)});
    EXPECT_EQ(screen().width(), 801);
    EXPECT_EQ(screen().height(), 600);
    EXPECT_EQ(play_button_rect(), Rect(270, 400, 260, 70));
    EXPECT_EQ(multi_button_rect(), Rect(270, 490, 260, 70));
    EXPECT_EQ(background_image().width(), 801);
    EXPECT_EQ(background_image().height(), 600);
}

// The bounding box of the white pixels of `screen` inside `area`.
Rect white_box(Surface& screen, Rect area) {
    int x0 = area.right(), y0 = area.bottom(), x1 = -1, y1 = -1;
    for (int y = area.top; y < area.bottom(); ++y)
        for (int x = area.left; x < area.right(); ++x)
            if (pixel_at(screen, {x, y}) == WHITE) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
    return x1 < 0 ? Rect{} : Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

TEST_F(ShellTest, TitleMenuPicture) {
    frame({});
    // The background fills the window: no pixel is left black outside the buttons.
    EXPECT_NE(pixel_at(screen(), {5, 715}), BLACK);
    EXPECT_NE(pixel_at(screen(), {1275, 5}), BLACK);
    // Black rounded buttons, white labels centred on them.
    EXPECT_EQ(pixel_at(screen(), {515, 555}), BLACK);
    EXPECT_NE(pixel_at(screen(), {510, 520}), BLACK);  // the rounded corner shows the background
    const Rect jouer_label = white_box(screen(), {510, 520, 260, 70});
    EXPECT_NEAR(jouer_label.centre().x, 640, 3);
    EXPECT_NEAR(jouer_label.centre().y, 555, 6);
    const Rect multi_label = white_box(screen(), {510, 610, 260, 70});
    EXPECT_NEAR(multi_label.centre().x, 640, 3);
    EXPECT_GT(multi_label.width, jouer_label.width);
    // The title is centred on x = 250, 380 pixels above the top of JOUER.
    const Rect title = white_box(screen(), {0, 0, 640, 300});
    EXPECT_NEAR(title.centre().x, 250, 4);
    EXPECT_NEAR(title.centre().y, 140, 10);

    frame({Event::resize(801, 600)});
    const Rect small_title = white_box(screen(), {0, 0, 500, 200});
    EXPECT_NEAR(small_title.centre().x, 250, 4);
    EXPECT_NEAR(small_title.centre().y, 20, 10);
}

struct Transition {
    const char* name;
    ScreenState from;
    std::vector<Event> batch;
    ScreenState to;
    bool still_running = true;
};

class ShellTransitions : public ShellTest, public ::testing::WithParamInterface<Transition> {};

TEST_P(ShellTransitions, FollowTheTable) {
    const Transition& t = GetParam();
    start_at(t.from);
    std::vector<Event> batch;
    for (Event e : t.batch) {
        // Mouse positions 0 and 1 stand for the two buttons' centres.
        if (e.type == Event::Type::MouseDown && e.pos == Point{0, 0}) e.pos = jouer();
        if (e.type == Event::Type::MouseDown && e.pos == Point{1, 1}) e.pos = multi();
        batch.push_back(e);
    }
    frame(batch);
    EXPECT_EQ(game_state(), t.to);
    EXPECT_EQ(running(), t.still_running);
}

const Event SPACE = Event::key_down(Key::Space, " ");
const Event ESCAPE = Event::key_down(Key::Escape);
Event click(int button, Point p) { return Event::mouse_down(button, p); }

std::string TransitionName(const ::testing::TestParamInfo<Transition>& p) { return p.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Table, ShellTransitions,
    ::testing::Values(
        Transition{"JouerLeft", STATE_MENU, {click(1, {0, 0})}, STATE_EXPLANATION1},
        Transition{"JouerRightButton", STATE_MENU, {click(3, {0, 0})}, STATE_EXPLANATION1},
        Transition{"JouerWheel", STATE_MENU, {click(4, {0, 0})}, STATE_EXPLANATION1},
        Transition{"Multijoueur", STATE_MENU, {click(1, {1, 1})}, STATE_MULTIPLAYER},
        Transition{"BetweenButtons", STATE_MENU, {click(1, {640, 595})}, STATE_MENU},
        Transition{"BesideButtons", STATE_MENU, {click(1, {509, 555})}, STATE_MENU},
        Transition{"JouerRightEdge", STATE_MENU, {click(1, {770, 555})}, STATE_MENU},
        Transition{"JouerThenSpaceInOneBatch", STATE_MENU, {click(1, {0, 0}), SPACE}, STATE_GAME1},
        Transition{"SpaceOnMenu", STATE_MENU, {SPACE}, STATE_MENU},
        Transition{"EscapeOnMenu", STATE_MENU, {ESCAPE}, STATE_MENU},
        Transition{"Intro1Space", STATE_EXPLANATION1, {SPACE}, STATE_GAME1},
        Transition{"Intro1Escape", STATE_EXPLANATION1, {ESCAPE}, STATE_MENU},
        Transition{"Intro1Click", STATE_EXPLANATION1, {click(1, {0, 0})}, STATE_EXPLANATION1},
        Transition{"Intro2Space", STATE_EXPLANATION2, {SPACE}, STATE_GAME2},
        Transition{"Intro2Escape", STATE_EXPLANATION2, {ESCAPE}, STATE_MENU},
        Transition{"Intro3Space", STATE_EXPLANATION3, {SPACE}, STATE_GAME3},
        Transition{"Intro3Escape", STATE_EXPLANATION3, {ESCAPE}, STATE_MENU},
        Transition{"Game1Space", STATE_GAME1, {SPACE}, STATE_GAME1},
        Transition{"Game3Space", STATE_GAME3, {SPACE}, STATE_GAME3},
        Transition{"Game3Escape", STATE_GAME3, {ESCAPE}, STATE_MENU},
        Transition{"Game3Click", STATE_GAME3, {click(1, {0, 0})}, STATE_GAME3},
        Transition{"QuitFinishesTheBatch", STATE_MENU, {Event::quit(), click(1, {0, 0})}, STATE_EXPLANATION1, false},
        Transition{"QuitInIntro", STATE_EXPLANATION2, {SPACE, Event::quit()}, STATE_GAME2, false},
        Transition{"MultiplayerIgnoresQuit", STATE_MULTIPLAYER, {Event::quit()}, STATE_MULTIPLAYER},
        Transition{"MultiplayerIgnoresClicks", STATE_MULTIPLAYER, {click(1, {0, 0}), SPACE}, STATE_MULTIPLAYER},
        Transition{"MultiplayerEscape", STATE_MULTIPLAYER, {ESCAPE}, STATE_MENU},
        Transition{"AfterEscapeTheShellHandles",
                   STATE_MULTIPLAYER,
                   {ESCAPE, Event::quit(), click(1, {0, 0})},
                   STATE_EXPLANATION1,
                   false}),
    TransitionName);

TEST_F(ShellTest, MultiplayerLeavesResizesToItsOwnHandler) {
    start_at(STATE_MULTIPLAYER);
    frame({Event::resize(801, 600)});
    EXPECT_EQ(play_button_rect(), Rect(510, 520, 260, 70));
    EXPECT_EQ(background_image().width(), 1280);
    frame({ESCAPE});
    // Back on the title menu, the layout is still the old one.
    EXPECT_EQ(game_state(), STATE_MENU);
    EXPECT_EQ(play_button_rect(), Rect(510, 520, 260, 70));
}

// The title menu's button, the multiplayer flow's screens and Escape hand over to each other
// within one batch: whatever follows in the batch belongs to the screen now shown.
class ShellMultiplayerTest : public ShellTest {
protected:
    // Clients that are never started: nothing leaves the machine.
    void SetUp() override { start_shell(clients_.maker()); }
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (const auto& m : clients_.latest().testing_take_sent()) out.push_back(protocol::to_text(m));
        return out;
    }

    test::Clients clients_;
};

TEST_F(ShellMultiplayerTest, OneBatchCrossesTheScreensEachWay) {
    frame({click(1, multi()), Event::key_down(Key::Digit2, "2"), Event::key_down(Key::Other, "a"),
           Event::key_down(Key::Other, "7")});
    ASSERT_EQ(game_state(), STATE_MULTIPLAYER);
    EXPECT_EQ(multiplayer().view().state, multijoueur::STATE_MULTI_JOIN);
    EXPECT_EQ(multiplayer().view().typing_code, "A7");

    // Return joins and shows the waiting screen, where a digit is nobody's; Escape leaves the
    // room for the title menu, whose button takes the click after it.
    frame({Event::key_down(Key::Return), Event::key_down(Key::Digit2, "2"), ESCAPE, click(1, jouer())});
    EXPECT_EQ(game_state(), STATE_EXPLANATION1);
    EXPECT_EQ(sent(), (std::vector<std::string>{R"({"type": "join", "code": "A7"})", R"({"type": "leave"})"}));
    EXPECT_EQ(multiplayer().view().state, multijoueur::STATE_MULTI_MENU);
    EXPECT_EQ(multiplayer().view().typing_code, "");
}

// The room server's messages, read in a frame's update, show another multiplayer screen in
// place of the one on screen: that screen takes the rest of the frame (the shared run its
// update, which sends the first position, and the drawing).
TEST_F(ShellMultiplayerTest, AMessageShowsTheScreenItLeadsToWithinTheFrame) {
    frame({click(1, multi()), Event::key_down(Key::Digit1, "1")});
    ASSERT_EQ(multiplayer().view().state, multijoueur::STATE_MULTI_WAIT);
    frame({});
    const Color waiting{10, 10, 10};
    EXPECT_EQ(pixel_at(screen(), {5, 5}), waiting);
    sent();

    clients_.latest().testing_receive(Message::parse(R"({"type": "start"})"));
    frame({});
    EXPECT_EQ(multiplayer().view().state, multijoueur::STATE_MULTI_GAME);
    EXPECT_NE(pixel_at(screen(), {5, 5}), waiting) << "the run drew the frame";
    const std::vector<std::string> first = sent();
    ASSERT_EQ(first.size(), 1u) << "the run's first update sent its position";
    EXPECT_NE(first[0].find(R"("kind": "pos")"), std::string::npos) << first[0];

    // Back to the multiplayer menu, drawn over the title's background in that same frame.
    clients_.latest().testing_receive(Message::parse(R"({"type": "peer_left"})"));
    frame({});
    EXPECT_EQ(multiplayer().view().state, multijoueur::STATE_MULTI_MENU);
    EXPECT_EQ(pixel_at(screen(), {5, 715}), pixel_at(background_image(), {5, 715}));
    EXPECT_EQ(game_state(), STATE_MULTIPLAYER);
}

TEST_F(ShellTest, EscapeInALevelOpensThePauseMenuAndKeepsTheState) {
    start_at(STATE_EXPLANATION1);
    frame({SPACE});
    ASSERT_EQ(game_state(), STATE_GAME1);
    // The shell's Escape; the menu drops what is pending when it opens, then closes on Escape.
    input_.push_batch({ESCAPE});
    input_.push_batch({});
    input_.push_batch({ESCAPE});
    time_.advance_ms(17);
    run_frame();
    EXPECT_EQ(game_state(), STATE_GAME1);
    EXPECT_TRUE(running());
}

// Escape in level 1, "Réglages", "Full Screen", Escape: the menu's frames run in the one
// frame loop while the level stands still. Once it has closed, the title layout follows the
// window to its full-screen size, the introductions' boxes stay as they were (a mode change
// is no resize of the player's), and what came after the Escape in its batch is handled in
// the level: here a close request, which ends the game after the level's frame.
TEST_F(ShellTest, EscapeFullScreenEscapeInALevel) {
    start_at(STATE_EXPLANATION1);
    frame({});  // the first introduction lays its box out for 1280 × 720
    ASSERT_NE(shell().intro(1).dialogue(), nullptr);
    const Rect box = shell().intro(1).dialogue()->box_rect;
    frame({SPACE});
    ASSERT_EQ(game_state(), STATE_GAME1);
    ASSERT_TRUE(current_game().ready);

    input_.push_batch({ESCAPE, Event::quit()});
    input_.push_batch({click(1, {600, 370})});  // pending when the menu opens: dropped
    input_.push_batch({click(1, {600, 320})});  // "Réglages"
    input_.push_batch({click(1, {600, 370})});  // "Full Screen"
    input_.push_batch({ESCAPE});                // pending after the switch: dropped
    input_.push_batch({ESCAPE});
    time_.advance_ms(17);
    shell().run_frame();
    ASSERT_NE(shell().overlay(), nullptr);
    while (shell().overlay() != nullptr) {
        EXPECT_TRUE(running());
        EXPECT_EQ(play_button_rect(), Rect(510, 520, 260, 70)) << "refreshed only once the menu has closed";
        shell().run_frame();
    }
    // The dummy display's full screen.
    EXPECT_EQ(screen().width(), 1024);
    EXPECT_EQ(screen().height(), 768);
    EXPECT_EQ(play_button_rect(), Rect(382, 568, 260, 70));
    EXPECT_EQ(background_image().width(), 1024);
    EXPECT_EQ(background_image().height(), 768);
    EXPECT_EQ(shell().intro(1).dialogue()->box_rect, box);
    EXPECT_EQ(shell().intro(2).dialogue(), nullptr);
    EXPECT_TRUE(running()) << "the close request waits for the level's frame";

    shell().run_frame();
    EXPECT_FALSE(shell().frame_interrupted());
    EXPECT_FALSE(running());
    EXPECT_EQ(game_state(), STATE_GAME1);
    // That frame drew the level, its player in the middle of the full screen.
    EXPECT_EQ(pixel_at(screen(), {505, 377}), (Color{255, 0, 0}));
}

TEST_F(ShellTest, LevelTwoEndsAfterFifteenSecondsOfStillness) {
    start_at(STATE_EXPLANATION2);
    frame({SPACE}, 250);
    ASSERT_NE(hold_timer(), nullptr);
    int frames = 1;
    while (game_state() == STATE_GAME2 && frames < 100) {
        frame({}, 250);
        ++frames;
    }
    EXPECT_EQ(game_state(), STATE_EXPLANATION3);
    EXPECT_EQ(frames, 60);  // counting the frame in which level 2 started
}

TEST_F(ShellTest, TheTimeStepIsTheFrameClocksWholeMilliseconds) {
    frame({}, 40);
    EXPECT_DOUBLE_EQ(dt(), 0.040);
    // A short frame is padded to 1/60 s by the clock's sleep.
    frame({}, 3);
    EXPECT_DOUBLE_EQ(dt(), 0.016);
    // A long stall is carried whole.
    frame({}, 5000);
    EXPECT_DOUBLE_EQ(dt(), 5.0);
}

// A real SIGTERM or SIGINT, raised in this process: the frame it arrives in is finished and
// the loop ends, whatever the screen; in multiplayer the room is left first. A close
// request in multiplayer still does nothing.
TEST_F(ShellTest, TerminationSignalsEndTheGameInEveryScreen) {
    test::Clients clients;
    struct Row {
        const char* where;
        std::vector<Event> to_get_there;
        int signal;
        bool in_multiplayer;
    };
    const Row rows[] = {
        {"title menu", {}, SIGTERM, false},
        {"first introduction", {Event::mouse_down(1, jouer())}, SIGINT, false},
        {"multiplayer menu", {Event::mouse_down(1, multi())}, SIGTERM, true},
        {"join screen", {Event::mouse_down(1, multi()), Event::key_down(Key::Digit2, "2")}, SIGTERM, true},
        {"waiting screen", {Event::mouse_down(1, multi()), Event::key_down(Key::Digit1, "1")}, SIGINT, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.where);
        start_shell(clients.maker());
        frame(row.to_get_there);
        ASSERT_EQ(game_state() == STATE_MULTIPLAYER, row.in_multiplayer);
        if (row.in_multiplayer) {
            frame({Event::quit()});
            EXPECT_TRUE(running()) << "a close request is the multiplayer screens' business";
            ASSERT_GT(clients.made(), 0);
            clients.latest().testing_take_sent();
        }
        const ScreenState before = game_state();
        std::raise(row.signal);
        frame({});
        EXPECT_FALSE(running());
        EXPECT_EQ(game_state(), before);
        if (row.in_multiplayer) {
            const auto sent = clients.latest().testing_take_sent();
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(protocol::to_text(sent[0]), R"({"type": "leave"})");
        }
        korvel::testing::clear_termination_request();
    }
}

TEST(Music, AFailureIsReportedAndTheGameGoesOn) {
    ::testing::internal::CaptureStdout();
    Audio audio;
    start_music_or_report(audio, "/nonexistent/niveau1.wav");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Musique indisponible: ", 0), 0u) << out;
    EXPECT_GT(out.size(), std::string("Musique indisponible: \n").size());
    EXPECT_EQ(out.back(), '\n');
}

}  // namespace
}  // namespace korvel::shell
