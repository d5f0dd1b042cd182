/*
 * Tests HoldTimer, which counts its timer down by each update's dt, stops at zero and then sets
 * completed. A key-down of Z, Q, S or D in an update's events resets the timer to the full
 * duration before that update's countdown. The W, A and arrow keys, other events, and keys held
 * without a new key-down leave it running. After completion a key-down still resets the timer, but
 * it no longer counts down.
 */
#include "game/resolution2.hpp"

#include <gtest/gtest.h>

namespace korvel {
namespace {

// Builds one key-down event per key, in the given order.
std::vector<Event> keys_down(std::initializer_list<Key> keys) {
    std::vector<Event> events;
    for (Key k : keys) events.push_back(Event::key_down(k));
    return events;
}

TEST(HoldTimer, CompletesAfterFifteenStillSeconds) {
    // 60 updates of 0.25 s make exactly 15 s.
    HoldTimer t(15);
    int n = 0;
    // The bound of 100 stops the loop if the timer never completes.
    while (!t.completed && n < 100) {
        // The first update is the frame that started the level: its Space counts for nothing.
        t.update(0.25, n == 0 ? keys_down({Key::Space}) : keys_down({Key::W, Key::A, Key::Up, Key::Right}));
        ++n;
    }
    EXPECT_EQ(n, 60);
    EXPECT_EQ(t.timer, 0);
    // A default-constructed timer lasts 15 seconds.
    EXPECT_DOUBLE_EQ(HoldTimer().duration, 15.0);
}

TEST(HoldTimer, ResetsComeBeforeTheCountdown) {
    struct Case {
        double dt;
        std::vector<Event> events;
        double want_timer;
        bool want_completed;
        const char* why;
    };
    // A reset to 15 followed by a 15 s step reaches exactly 0. Unwatched keys leave the countdown
    // running: 10 − 0.25 = 9.75.
    const Case cases[] = {
        {0.25, keys_down({Key::Z}), 14.75, false, "reset, then counted down"},
        {0.25, keys_down({Key::Z, Key::D}), 14.75, false, "two watched keys are one reset"},
        {15.0, keys_down({Key::Q}), 0, true, "a 15 s step completes despite the key-down"},
        {20.0, {}, 0, true, "never below 0"},
        {0.25, keys_down({Key::W, Key::A, Key::Down, Key::Right, Key::Up, Key::Left}), 9.75, false, "unwatched keys"},
        {0.25, {Event::resize(10, 10), Event::mouse_down(1, {}), Event::quit()}, 9.75, false, "other events"},
    };
    for (const Case& c : cases) {
        HoldTimer t(15);
        // Each case starts with 10 s left, so a reset shows as a jump back to 15.
        t.update(5.0, {});  // 10 s left
        t.update(c.dt, c.events);
        EXPECT_DOUBLE_EQ(t.timer, c.want_timer) << c.why;
        EXPECT_EQ(t.completed, c.want_completed) << c.why;
    }
}

TEST(HoldTimer, AfterCompletionAKeyDownResetsButNothingCountsDown) {
    HoldTimer t(15);
    t.update(15, {});
    ASSERT_TRUE(t.completed);
    t.update(0.5, keys_down({Key::S}));
    EXPECT_EQ(t.timer, 15);
    EXPECT_TRUE(t.completed);
    t.update(0.5, {});
    EXPECT_EQ(t.timer, 15);
}

TEST(HoldTimer, HoldingAKeyGivesNoFurtherResets) {
    // Z held from the introduction on gives no key-down in the level: 15 s of play complete it.
    HoldTimer t(15);
    // 59 × 0.25 = 14.75 s, still short of 15.
    for (int i = 0; i < 59; ++i) t.update(0.25, {});
    EXPECT_FALSE(t.completed);
    t.update(0.25, {});
    EXPECT_TRUE(t.completed);
}

}  // namespace
}  // namespace korvel
