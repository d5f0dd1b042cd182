#include "menu_pause/menu_pause.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "main/shell.hpp"
#include "platform/clock.hpp"
#include "platform/draw.hpp"
#include "platform/events.hpp"
#include "platform/media.hpp"
#include "platform/termination.hpp"
#include "platform/window.hpp"
#include "support/shell_fixture.hpp"

namespace korvel {
namespace {

using menu_pause::boutons_pour;
using Batch = std::vector<Event>;

Event click(int x, int y, int button = 1) { return Event::mouse_down(button, {x, y}); }
const Event ESCAPE = Event::key_down(Key::Escape);
// Inside "Réglages" and, on the settings page, inside "Full Screen", both at 1280 × 720
// and at the dummy display's full-screen size, 1024 × 768; inside "Quitter" and, on the
// settings page, inside "Mute/Demute" at 1280 × 720.
const Event REGLAGES = click(600, 320);
const Event QUITTER = click(600, 400);
const Event SON = click(600, 280);
const Event ECRAN = click(600, 370);

// The program ended from inside the menu, at once.
struct QuitGame {};

TEST(BoutonsPour, RoundDownEvenForNegativeValues) {
    struct Row {
        int w, h;
        Rect reglages, quitter, son, ecran;
    };
    const Row rows[] = {
        {1280, 720, {540, 280, 200, 60}, {540, 360, 200, 60}, {540, 250, 200, 60}, {540, 330, 200, 60}},
        {151, 720, {-25, 280, 200, 60}, {-25, 360, 200, 60}, {-25, 250, 200, 60}, {-25, 330, 200, 60}},
        {1024, 769, {412, 304, 200, 60}, {412, 384, 200, 60}, {412, 274, 200, 60}, {412, 354, 200, 60}},
        {151, 59, {-25, -51, 200, 60}, {-25, 29, 200, 60}, {-25, -81, 200, 60}, {-25, -1, 200, 60}},
    };
    for (const Row& r : rows) {
        const menu_pause::Boutons b = boutons_pour(r.w, r.h);
        EXPECT_EQ(b.bouton_reglages, r.reglages) << r.w << "x" << r.h;
        EXPECT_EQ(b.bouton_quitter, r.quitter) << r.w << "x" << r.h;
        EXPECT_EQ(b.bouton_son, r.son) << r.w << "x" << r.h;
        EXPECT_EQ(b.bouton_ecran, r.ecran) << r.w << "x" << r.h;
    }
}

// The menu as the game runs it: opened by an Escape in level 1 (not set up: nothing of the
// level draws over what the menu left), its frames run by the shell's frame loop.
class PauseMenu : public test::ShellFixture {
protected:
    void SetUp() override {
        start_shell({}, {}, shell::STATE_GAME1);
        screen_ = &shell().screen();
    }

    // Opens the menu on the scripted batches (the first one stands for what is pending
    // at opening and is discarded), runs its frames until it closes and returns what it
    // printed. A few Escapes behind the script close a menu that a fault kept open, so that
    // the test fails instead of hanging. The program's end from inside the menu is thrown as
    // QuitGame, with a new game started for what the test does next.
    std::string run(std::vector<Batch> batches) {
        // The level's frame that opened the menu last time is finished first.
        while (shell().frame_interrupted()) shell().run_frame();
        for (int i = 0; i < 3; ++i) batches.push_back({ESCAPE});
        batches.insert(batches.begin(), Batch{ESCAPE});  // the level's, which opens the menu
        input_.script(std::move(batches));
        ::testing::internal::CaptureStdout();
        shell().run_frame();
        EXPECT_NE(shell().overlay(), nullptr) << "Escape in the level opens the menu";
        while (shell().overlay() != nullptr && shell().running()) shell().run_frame();
        const std::string out = ::testing::internal::GetCapturedStdout();
        if (!shell().running()) {
            EXPECT_NE(shell().overlay(), nullptr) << "the menu's frame stops where the program ends";
            EXPECT_FALSE(shell().frame_interrupted()) << "nothing of the level's frame runs after";
            start_at(shell::STATE_GAME1);
            screen_ = &shell().screen();
            throw QuitGame{};
        }
        screen_ = &shell().screen();
        return out;
    }
    bool music_muted() { return app().audio().muted(); }

    Surface* screen_ = nullptr;
};

TEST_F(PauseMenu, LeftClicksInsideReglagesOnly) {
    struct Case {
        Event event;
        bool opens_settings;
    };
    const Case cases[] = {
        {click(540, 280), true},
        {click(740, 300), false},  // the right edge lies outside
        {click(739, 339), true},
        {click(540, 279), false},
        {click(539, 300), false},
        {click(600, 340), false},
        {click(600, 300, 3), false},  // right button
        {click(600, 300, 4), false},  // wheel
        {Event::key_down(Key::Space), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run({{}, {c.event, ESCAPE}}), c.opens_settings ? "-> page reglage\n" : "")
            << c.event.pos.x << "," << c.event.pos.y << " button " << c.event.button;
    }
}

TEST_F(PauseMenu, EventsPendingAtOpeningAreDiscarded) { EXPECT_EQ(run({{REGLAGES}, {ESCAPE}}), ""); }

TEST_F(PauseMenu, EventsAfterEscapeInTheSameFrameAreHandled) {
    // The menu closes after this frame; a click after the Escape still opens the settings.
    EXPECT_EQ(run({{}, {ESCAPE, REGLAGES}, {ECRAN}, {ESCAPE}}), "-> page reglage\n");
    EXPECT_EQ(screen_->width(), 1280);
}

TEST_F(PauseMenu, TwoClicksInOneFrameOpenTheSettingsThenSwitchToFullScreen) {
    // Rows 330 to 339 lie in both "Réglages" and "Full Screen".
    const std::string out = run({{}, {click(600, 335), click(600, 335)}, {}, {ESCAPE}});
    EXPECT_EQ(out, "-> page reglage\nfullscreen = True\n");
    EXPECT_EQ(screen_->width(), 1024);
    EXPECT_EQ(screen_->height(), 768);
    EXPECT_EQ(screen_, &app().window().surface());
}

TEST_F(PauseMenu, AModeChangeDropsTheRestOfTheFrameAndWhatIsPending) {
    // The Escape after the switch is dropped, so is the next batch; the menu stays open
    // and the next click switches back to the size remembered at opening.
    const std::string out = run({{},
                                 {REGLAGES},
                                 {ECRAN, ESCAPE},
                                 {ECRAN},  // pending after the switch: dropped
                                 {},
                                 {ECRAN},
                                 {},
                                 {ESCAPE}});
    EXPECT_EQ(out, "-> page reglage\nfullscreen = True\nfullscreen = False\n");
    EXPECT_EQ(screen_->width(), 1280);
    EXPECT_EQ(screen_->height(), 720);
}

TEST_F(PauseMenu, EveryOpeningStartsAfresh) {
    EXPECT_EQ(run({{}, {REGLAGES}, {ECRAN}, {}, {ESCAPE}}), "-> page reglage\nfullscreen = True\n");
    ASSERT_EQ(screen_->width(), 1024);
    // Pause page again, switch off again, and the full-screen size is the one remembered.
    EXPECT_EQ(run({{}, {REGLAGES}, {ECRAN}, {}, {ECRAN}, {}, {ESCAPE}}),
              "-> page reglage\nfullscreen = True\nfullscreen = False\n");
    EXPECT_EQ(screen_->width(), 1024);
    EXPECT_EQ(screen_->height(), 768);
}

TEST_F(PauseMenu, MuteDemuteTogglesTheMusicForTheRestOfTheRun) {
    ASSERT_FALSE(music_muted());
    // "Mute/Demute" lies where "Réglages" is: only a later click, on the settings page, counts.
    EXPECT_EQ(run({{}, {SON, SON}, {ESCAPE}}), "-> page reglage\n");
    EXPECT_TRUE(music_muted());
    EXPECT_EQ(screen_->width(), 1280);
    run({{}, {REGLAGES}, {ESCAPE}});
    EXPECT_TRUE(music_muted());
    run({{}, {REGLAGES, SON, ESCAPE}});
    EXPECT_FALSE(music_muted());
}

TEST_F(PauseMenu, DrawsThePageShownInTheLastFrame) {
    const Color gris{60, 60, 60};
    run({{}, {ESCAPE}});
    EXPECT_EQ(pixel_at(*screen_, {10, 10}), BLACK);
    EXPECT_EQ(pixel_at(*screen_, {545, 285}), gris);
    EXPECT_EQ(pixel_at(*screen_, {545, 345}), BLACK);  // between the two buttons
    EXPECT_EQ(pixel_at(*screen_, {545, 365}), gris);
    auto white_in = [&](const Rect& r) {
        for (int y = r.top; y < r.bottom(); ++y) {
            for (int x = r.left; x < r.right(); ++x) {
                if (pixel_at(*screen_, {x, y}) == WHITE) return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(white_in({540, 280, 200, 60}));
    EXPECT_TRUE(white_in({540, 360, 200, 60}));

    run({{}, {REGLAGES, ESCAPE}});
    EXPECT_EQ(pixel_at(*screen_, {545, 255}), gris);
    EXPECT_EQ(pixel_at(*screen_, {545, 320}), BLACK);
    EXPECT_EQ(pixel_at(*screen_, {545, 385}), gris);
    EXPECT_EQ(pixel_at(*screen_, {545, 395}), BLACK);
    EXPECT_TRUE(white_in({540, 250, 200, 60}));
    EXPECT_TRUE(white_in({540, 330, 200, 60}));
}

// "Quitter" and a close request end the program from the menu at once: the frame loop stops
// there, with nothing more handled or drawn; the Escape batched after them is never reached.
TEST_F(PauseMenu, QuitterAndCloseRequestsEndTheProgramAtOnce) {
    EXPECT_THROW(run({{}, {Event::quit(), ESCAPE}}), QuitGame);
    EXPECT_THROW(run({{}, {QUITTER}, {ESCAPE}}), QuitGame);
    // After an Escape in the same frame, and in a frame after a mode change.
    EXPECT_THROW(run({{}, {ESCAPE, QUITTER}, {ESCAPE}}), QuitGame);
    EXPECT_THROW(run({{}, {REGLAGES}, {ECRAN}, {}, {Event::quit()}, {ESCAPE}}), QuitGame);
}

// SIGTERM and SIGINT end the game from the pause menu as "Quitter" does, in the first frame
// after they arrive.
TEST_F(PauseMenu, TerminationSignalsEndTheProgramAsQuitterDoes) {
    catch_termination_signals();
    for (const int signal : {SIGTERM, SIGINT}) {
        std::raise(signal);
        EXPECT_THROW(run({{}, {ESCAPE}}), QuitGame) << signal;
        testing::clear_termination_request();
    }
    EXPECT_NO_THROW(run({{}, {ESCAPE}}));
}

}  // namespace
}  // namespace korvel
