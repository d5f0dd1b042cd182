// The introduction boxes as the shell drives them: rebuilt by every resize it handles,
// kept as they are between showings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "explications/intro_niveaux.hpp"
#include "main/shell.hpp"
#include "main/title_menu.hpp"
#include "platform/clock.hpp"
#include "platform/events.hpp"
#include "support/shell_fixture.hpp"

namespace korvel {
namespace {

using Lines = std::vector<std::string>;

class IntroInShell : public test::ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        intro_niveau1::reset_for_tests();
        intro_niveau2::reset_for_tests();
        intro_niveau3::reset_for_tests();
    }

    // A frame paced by the frame clock alone.
    void frame(std::vector<Event> batch = {}) { ShellFixture::frame(std::move(batch), 0); }
    void play() {
        frame({Event::mouse_down(1, shell::play_button_rect().centre())});
        ASSERT_EQ(shell::game_state(), shell::STATE_EXPLANATION1);
    }
    void back_to_title() {
        frame({Event::key_down(Key::Escape)});
        ASSERT_EQ(shell::game_state(), shell::STATE_MENU);
    }
};

TEST_F(IntroInShell, AResizeRestartsAllThreeBoxes) {
    play();
    for (int i = 0; i < 20; ++i) frame();
    const DialogueBox* before = intro_niveau1::dialogue();
    ASSERT_NE(before, nullptr);
    EXPECT_GE(before->current_lines[0].size(), 9u);
    EXPECT_EQ(intro_niveau2::dialogue(), nullptr);

    frame({Event::resize(1000, 700)});
    const DialogueBox* boxes[] = {intro_niveau1::dialogue(), intro_niveau2::dialogue(), intro_niveau3::dialogue()};
    for (const DialogueBox* b : boxes) {
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->box_rect, (Rect{200, 210, 600, 280}));
        EXPECT_EQ(b->current_lines, Lines{""});
    }
    frame();
    frame();
    EXPECT_EQ(intro_niveau1::dialogue()->current_lines, Lines{"B"});
    EXPECT_EQ(intro_niveau2::dialogue()->current_lines, Lines{""});  // not shown: stands still
}

TEST_F(IntroInShell, ASecondGameShowsTheTextAsFarAsItWasTyped) {
    play();
    for (int i = 0; i < 10; ++i) frame();
    const Lines typed = intro_niveau1::dialogue()->current_lines;
    ASSERT_EQ(typed.size(), 1u);
    back_to_title();
    for (int i = 0; i < 30; ++i) frame();
    play();
    // The time away is not caught up: one step at once, then on from there.
    EXPECT_EQ(intro_niveau1::dialogue()->current_lines[0],
              intro_niveau1::dialogue()->lines[0].substr(0, typed[0].size() + 1));

    for (int i = 0; i < 2000 && !intro_niveau1::dialogue()->finished; ++i) frame();
    ASSERT_TRUE(intro_niveau1::dialogue()->finished);
    back_to_title();
    play();
    EXPECT_TRUE(intro_niveau1::dialogue()->finished);
    EXPECT_EQ(intro_niveau1::dialogue()->current_lines, intro_niveau1::dialogue()->lines);
}

}  // namespace
}  // namespace korvel
