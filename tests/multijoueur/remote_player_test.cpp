// The other player's marker and the shared run's position sending.
#include "multijoueur/remote_player.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "multijoueur/multijoueur.hpp"
#include "net/net_client.hpp"
#include "platform/clock.hpp"
#include "platform/draw.hpp"
#include "platform/paths.hpp"
#include "support/multiplayer_support.hpp"

namespace korvel {
namespace {

TEST(RemotePlayer, GlidesAtTheSamePaceAtAnyFrameRate) {
    RemotePlayer r(1050, 1900);
    EXPECT_EQ(r.x(), 1050.0);
    EXPECT_EQ(r.y(), 1900.0);
    r.update(1.0 / 60);  // no target yet: it stays
    EXPECT_EQ(r.x(), 1050.0);

    r.set_pos(1100, 1900);
    r.update(1.0 / 60);
    EXPECT_NEAR(r.x() - 1050.0, 17.0, 0.1);
    for (int i = 1; i < 12; ++i) r.update(1.0 / 60);
    EXPECT_LT(std::fabs(1100.0 - r.x()), 0.5);
    EXPECT_EQ(r.y(), 1900.0);

    // Half a second as 15 frames or as one step lands at the same place.
    RemotePlayer a(0, 0), b(0, 0);
    a.set_pos(100, -100);
    b.set_pos(100, -100);
    for (int i = 0; i < 15; ++i) a.update(1.0 / 30);
    b.update(0.5);
    EXPECT_NEAR(a.x(), b.x(), 1e-9);
    EXPECT_NEAR(a.y(), b.y(), 1e-9);
    RemotePlayer c(0, 0);
    c.set_pos(10, 10);
    c.update(0.0);
    EXPECT_EQ(c.x(), 0.0);
}

// The filled 20 × 20 square, found from its pixels.
Rect painted(const Surface& s) {
    int l = 1 << 20, t = 1 << 20, r = -1, b = -1;
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x)
            if (pixel_at(s, {x, y}) == RemotePlayer::COLOR) {
                l = std::min(l, x);
                t = std::min(t, y);
                r = std::max(r, x + 1);
                b = std::max(b, y + 1);
            }
    return r < 0 ? Rect{} : Rect{l, t, r - l, b - t};
}

TEST(RemotePlayer, DrawsCentredAfterTheCameraCutTowardZero) {
    Surface s = Surface::create(200, 120, false);
    RemotePlayer r(64.7, 36.2);
    r.draw(s, 4, 6);
    EXPECT_EQ(painted(s), (Rect{50, 20, 20, 20}));

    // x − camera = −3.5 is cut to −3: left edge −13, so 7 columns show.
    fill(s, BLACK);
    RemotePlayer left(0.5, 50.0);
    left.draw(s, 4, 0);
    EXPECT_EQ(painted(s), (Rect{0, 40, 7, 20}));

    // Far-off positions clip away without overflow.
    fill(s, BLACK);
    RemotePlayer far(1e9, -1e9);
    far.draw(s, -2'000'000'000, 2'000'000'000);
    EXPECT_EQ(painted(s), Rect{});
}

class SharedRun : public ::testing::Test {
protected:
    void SetUp() override {
        screen_ = Surface::create(1280, 720, false);
        mode_.enter();
        client_ = &clients_.latest();
        client_->testing_receive(Message{{"type", "start"}});
    }
    void frame(std::uint64_t ms = 17) {
        time_.advance_ms(ms);
        mode_.update(screen_, static_cast<double>(ms) / 1000.0, {});
    }
    void relay(Message payload) {
        client_->testing_receive(Message{{"type", "relay"}, {"payload", std::move(payload)}});
    }

    FakeClock time_;
    const Resources files_ = Resources::of_this_run();
    test::TestLook look_;
    test::Clients clients_;
    test::MultiplayerScreens mode_{time_, files_, look_, clients_.maker()};
    Surface screen_;
    NetClient* client_ = nullptr;  // owned by the mode
};

TEST_F(SharedRun, StandingStillStillSendsUpToThirtyTimesASecond) {
    // The level-1 player stands on its starting point, no key held: 1.02 s at 60 frames a second.
    for (int i = 0; i < 60; ++i) frame(17);
    auto sent = client_->testing_take_sent();
    // Every second or third frame: at most one per 1/30 s, the first frame included.
    EXPECT_GE(sent.size(), 25u);
    EXPECT_LE(sent.size(), 31u);
    for (const auto& m : sent)
        EXPECT_EQ(m, (Message{{"type", "relay"}, {"payload", {{"kind", "pos"}, {"x", 1000}, {"y", 1900}}}}));
    // A stalled frame sends once, not to catch up.
    frame(1000);
    EXPECT_EQ(client_->testing_take_sent().size(), 1u);
}

TEST_F(SharedRun, RelayMovesTheTargetAndIgnoresWhatIsNotAPosition) {
    frame();
    auto v = mode_.view();
    ASSERT_TRUE(v.has_other);
    EXPECT_EQ(v.other_x, 1050.0);
    EXPECT_EQ(v.other_y, 1900.0);

    relay({{"kind", "pos"}, {"x", 1100}, {"y", 1800.5}});
    frame();
    v = mode_.view();
    EXPECT_EQ(v.other_tx, 1100.0);
    EXPECT_EQ(v.other_ty, 1800.5);
    const double smoothed_y = v.other_y;

    // "x" alone: the vertical glide stops where it is.
    relay({{"kind", "pos"}, {"x", 900}});
    client_->testing_receive(Message{{"type", "peer_joined"}});  // handled in the same poll
    mode_.update(screen_, 0.0, {});
    v = mode_.view();
    EXPECT_EQ(v.other_tx, 900.0);
    EXPECT_EQ(v.other_ty, smoothed_y);

    // Payloads that are not a position have no effect.
    const Message not_positions[] = {
        Message{{"kind", "move"}, {"x", 1}, {"y", 1}},
        Message{{"x", 1}, {"y", 1}},
        Message::object(),
        Message(),
        Message(0),
        Message(false),
        Message(""),
        Message::array(),
        Message("pos"),
        Message::array({Message{{"kind", "pos"}, {"x", 1}}}),
    };
    for (const auto& p : not_positions) relay(p);
    client_->testing_receive(Message{{"type", "relay"}});  // no payload at all
    client_->testing_receive(Message{{"type", "relay"}, {"payload", nullptr}});
    mode_.update(screen_, 0.0, {});
    v = mode_.view();
    EXPECT_EQ(v.other_tx, 900.0);
    EXPECT_EQ(v.other_ty, smoothed_y);

    // A coordinate that is not a number fit for the screen counts as missing: that way
    // the marker stops where it is.
    const Message bad_coordinates[] = {
        Message{{"kind", "pos"}, {"x", 1e300}, {"y", -1e300}},
        Message{{"kind", "pos"}, {"x", "12"}, {"y", nullptr}},
        Message{{"kind", "pos"}, {"x", true}, {"y", Message::array({1})}},
        Message{{"kind", "pos"}, {"x", 2.5e9}, {"y", Message::object()}},
    };
    for (const auto& p : bad_coordinates) {
        relay(p);
        mode_.update(screen_, 0.0, {});
        v = mode_.view();
        EXPECT_EQ(v.other_tx, v.other_x) << p.dump();
        EXPECT_EQ(v.other_ty, v.other_y) << p.dump();
    }
}

TEST_F(SharedRun, MarkerIsDrawnOverTheGame) {
    frame();
    // In the middle of the window, wherever the camera of the run's game stands; drawn
    // after the game, fog included, so nothing of the level hides it.
    const auto v = mode_.view();
    relay({{"kind", "pos"}, {"x", v.camera_x + 640}, {"y", v.camera_y + 360}});
    frame(1000);  // a long step puts it on the target
    mode_.draw(screen_);
    for (Point p : {Point{630, 350}, Point{649, 369}, Point{640, 360}})
        EXPECT_EQ(pixel_at(screen_, p), RemotePlayer::COLOR);
    for (Point p : {Point{629, 350}, Point{650, 369}, Point{640, 349}, Point{640, 370}})
        EXPECT_NE(pixel_at(screen_, p), RemotePlayer::COLOR);
}

}  // namespace
}  // namespace korvel
