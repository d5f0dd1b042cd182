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
    // A frame paced by the frame clock alone.
    void frame(std::vector<Event> batch = {}) { ShellFixture::frame(std::move(batch), 0); }
    void play() {
        frame({Event::mouse_down(1, play_button_rect().centre())});
        ASSERT_EQ(game_state(), shell::STATE_EXPLANATION1);
    }
    const DialogueBox* box(int niveau) { return shell().intro(niveau).dialogue(); }
    void back_to_title() {
        frame({Event::key_down(Key::Escape)});
        ASSERT_EQ(game_state(), shell::STATE_MENU);
    }
};

TEST_F(IntroInShell, AResizeRestartsAllThreeBoxes) {
    play();
    for (int i = 0; i < 20; ++i) frame();
    const DialogueBox* before = box(1);
    ASSERT_NE(before, nullptr);
    EXPECT_GE(before->current_lines[0].size(), 9u);
    EXPECT_EQ(box(2), nullptr);

    frame({Event::resize(1000, 700)});
    const DialogueBox* boxes[] = {box(1), box(2), box(3)};
    for (const DialogueBox* b : boxes) {
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->box_rect, (Rect{200, 210, 600, 280}));
        EXPECT_EQ(b->current_lines, Lines{""});
    }
    frame();
    frame();
    EXPECT_EQ(box(1)->current_lines, Lines{"B"});
    EXPECT_EQ(box(2)->current_lines, Lines{""});  // not shown: stands still
}

TEST_F(IntroInShell, ASecondGameShowsTheTextAsFarAsItWasTyped) {
    play();
    for (int i = 0; i < 10; ++i) frame();
    const Lines typed = box(1)->current_lines;
    ASSERT_EQ(typed.size(), 1u);
    back_to_title();
    for (int i = 0; i < 30; ++i) frame();
    play();
    // The time away is not caught up: one step at once, then on from there.
    EXPECT_EQ(box(1)->current_lines[0], box(1)->lines[0].substr(0, typed[0].size() + 1));

    for (int i = 0; i < 2000 && !box(1)->finished; ++i) frame();
    ASSERT_TRUE(box(1)->finished);
    back_to_title();
    play();
    EXPECT_TRUE(box(1)->finished);
    EXPECT_EQ(box(1)->current_lines, box(1)->lines);
}

}  // namespace
}  // namespace korvel
