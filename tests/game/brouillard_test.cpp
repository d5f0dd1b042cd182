/*
 * Tests Brouillard, a darkness layer with a clear hole around the window's centre. The fog stays
 * inactive until Z, Q, S and D have each been seen held, in any updates. Once active, its radius
 * rayon grows 50 px per second from 30 to 300. Its alpha stays 245 up to radius 200, then falls to
 * 0 at 300, where fini is set. The tests pin these timings at 0.02 s steps and with single large
 * steps. They also compare draw pixel for pixel with naive_fog_draw from fixtures.hpp, over window
 * sizes, offsets and resizes.
 */
#include "game/brouillard.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "fixtures.hpp"
#include "game/game.hpp"
#include "platform/events.hpp"

namespace korvel::test {
namespace {

class FogTest : public ::testing::Test {
protected:
    // Game::draw draws nothing when ready is false, so the fixture makes the game ready and the
    // last test turns it off on purpose.
    void SetUp() override { game.ready = true; }
    Game game;
    HeldKeys held;
    Surface screen = Surface::create(1280, 720, false);
};

TEST_F(FogTest, OpensOnlyOnceZQSDHaveEachBeenHeld) {
    Brouillard fog(screen);
    // The layer is a square three window widths wide, 3840 px for 1280.
    EXPECT_EQ(fog.size, 3 * 1280);
    // One list holding all six keys: they are held together for ten updates of one second each.
    for (const auto& keys : {std::vector<Key>{Key::W, Key::A, Key::Up, Key::Left, Key::Down, Key::Right}}) {
        held = HeldKeys(keys);
        for (int i = 0; i < 10; ++i) fog.update(1.0, held);
    }
    EXPECT_FALSE(fog.actif) << "W, A and the arrows do not count";
    // An inactive fog keeps its starting figures: radius 30 and offsets 50 and 30.
    EXPECT_EQ(fog.rayon, 30);
    EXPECT_DOUBLE_EQ(fog.offset_x, 50);
    EXPECT_DOUBLE_EQ(fog.offset_y, 30);

    Brouillard one_by_one(screen);
    // Keys held one at a time count cumulatively, even across an update with nothing held.
    for (Key k : {Key::Z, Key::Q, Key::S}) {
        held = HeldKeys{k};
        one_by_one.update(0.02, held);
        EXPECT_FALSE(one_by_one.actif);
    }
    held = HeldKeys{};
    one_by_one.update(0.02, held);
    EXPECT_FALSE(one_by_one.actif);
    held = HeldKeys{Key::D};
    one_by_one.update(0.02, held);
    EXPECT_TRUE(one_by_one.actif) << "active in the update that sees the fourth";
    // The radius is 30 + 0.02 × 50 = 31.
    EXPECT_DOUBLE_EQ(one_by_one.rayon, 31) << "that update's step already counts";
}

TEST_F(FogTest, TimingAtTwoHundredthsOfASecond) {
    Brouillard fog(screen);
    held = HeldKeys{Key::Z, Key::Q, Key::S, Key::D};
    for (int n = 1; n <= 270; ++n) {
        fog.update(0.02, held);
        if (n == 1) {
            EXPECT_EQ(fog.rayon, 31);
        }
        if (n == 170) {
            // After 170 steps the radius is 30 + 170 = 200, the last radius at full alpha 245.
            EXPECT_EQ(fog.alpha, 245) << "radius 200: still full";
        }
        if (n == 171) {
            EXPECT_EQ(fog.rayon, 201);
            // The figures fit a linear fade that is truncated: 245 × (300 − 201) / 100 = 242.55
            // gives 242, and 245 × 50 / 100 = 122.5 gives the 122 below.
            EXPECT_EQ(fog.alpha, 242) << "first drop";
        }
        if (n == 269) {
            EXPECT_FALSE(fog.fini);
        }
    }
    EXPECT_EQ(fog.rayon, 300);
    EXPECT_EQ(fog.alpha, 0);
    // 30 + 270 = 300: the radius reaches its cap and the fog is finished in that same update.
    EXPECT_TRUE(fog.fini) << "finished in the 270th update";
    fog.update(0.02, held);
    EXPECT_EQ(fog.rayon, 300) << "no growth once at 300";
}

TEST_F(FogTest, DarknessFigures) {
    Brouillard half(screen);
    held = HeldKeys{Key::Z, Key::Q, Key::S, Key::D};
    half.update(4.4, held);  // 30 + 220 = 250
    EXPECT_DOUBLE_EQ(half.rayon, 250);
    EXPECT_EQ(half.alpha, 122);
    EXPECT_FALSE(half.fini);

    // Any step of at least 5.4 s takes 30 to 300 or beyond in one update, and the radius is
    // clamped.
    for (double step : {5.4, 6.0, 1000.0}) {
        Brouillard fog(screen);
        fog.update(step, held);
        EXPECT_TRUE(fog.fini) << "one step of " << step << " s finishes it";
        EXPECT_EQ(fog.alpha, 0);
    }
}

// Fills the surface with colours covering every channel value, as a view under the fog.
void noise(Surface& s, unsigned seed) {
    // The same seed goes to both surfaces, so the fast and plain draws start from identical
    // pictures.
    std::mt19937 rng(seed);
    for (int y = 0; y < s.height(); ++y) {
        for (int x = 0; x < s.width(); ++x) {
            fill_rect(s, {x, y, 1, 1},
                      Color{static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                            static_cast<std::uint8_t>(rng()), 255});
        }
    }
}

// The fog blended straight into the window gives exactly the picture of the full layer
// built, filled, 40 discs and the hole drawn, and copied.
TEST_F(FogTest, DrawingMatchesThePlainMethod) {
    struct Case {
        int create_w, create_h;  // the window when the fog was made (fixes the layer's size)
        int w, h;                // the window when it is drawn
        int alpha;
        double rayon, offset_x, offset_y;
        bool alpha_window = false;  // a window surface with an alpha channel blends otherwise
    };
    // The fractional offsets exercise the mod-4 drift and the rounding of the layer's position.
    // The resized cases draw a layer whose size was fixed by another window, and the alpha-window
    // cases blend onto a surface with its own alpha.
    const Case cases[] = {
        {1280, 720, 1280, 720, 245, 30, 0, 0},
        {301, 203, 301, 203, 245, 30, 0.3, 1.7},
        {301, 203, 301, 203, 242, 201, 3.99, 2.0},
        {97, 61, 97, 61, 122, 250.5, 1.25, 0.75},
        {97, 61, 97, 61, 39, 290.7, 7.1, 13.4},    // ring alpha 0
        {64, 37, 400, 301, 245, 30, 2.5, 0.0001},  // window grew: the layer no longer covers it
        {400, 300, 63, 41, 200, 120.2, 0, 3.9},    // window shrank
        {1, 1, 1, 1, 245, 30, 0.5, 0.5},
        {301, 203, 301, 203, 245, 30, 0.3, 1.7, true},
        {97, 61, 97, 61, 122, 250.5, 1.25, 0.75, true},
    };
    unsigned seed = 1;
    for (const Case& c : cases) {
        // The fog is built on the creation size, which fixes fog.size, and the screen is replaced
        // afterwards.
        screen = Surface::create(c.create_w, c.create_h, false);
        Brouillard fog(screen);
        fog.alpha = c.alpha;
        fog.rayon = c.rayon;
        fog.offset_x = c.offset_x;
        fog.offset_y = c.offset_y;
        screen = Surface::create(c.w, c.h, c.alpha_window);
        Surface reference = Surface::create(c.w, c.h, c.alpha_window);
        noise(screen, seed);
        noise(reference, seed++);
        fog.draw(screen);
        naive_fog_draw(fog, reference);
        EXPECT_EQ(count_differences(screen, reference), 0) << c.w << "x" << c.h << " alpha " << c.alpha << " rayon "
                                                           << c.rayon << " offsets " << c.offset_x << "," << c.offset_y;
    }
}

TEST_F(FogTest, FirstFrameLooksAsAtRest) {
    Brouillard fog(screen);
    fill(screen, Color{200, 200, 200});
    fog.draw(screen);
    // Drift 0: the centre is the window's centre moved by -2 on each axis.
    const Point centre{638, 358};
    const Color clear{200, 200, 200};
    EXPECT_EQ(pixel_at(screen, {centre.x + 29, centre.y}), clear) << "inside radius 30";
    EXPECT_NE(pixel_at(screen, {centre.x + 30, centre.y}), clear) << "the ring starts at 30";
    // The outermost of the 40 discs has radius 30 + 5 × 39 = 225, and beyond it lies the plain
    // layer at full alpha.
    EXPECT_NE(pixel_at(screen, {centre.x + 224, centre.y}), pixel_at(screen, {centre.x + 225, centre.y}))
        << "a hard edge at 225";
    // Each larger disc covers the smaller ones, so the whole ring carries the last disc's alpha,
    // 245 × 1/40 ≈ 6, from 31 out to 224.
    EXPECT_EQ(pixel_at(screen, {centre.x + 224, centre.y}), pixel_at(screen, {centre.x + 31, centre.y}));
}

TEST_F(FogTest, NothingDrawnWhenTheGameIsNotReadyOrTheFogHasGone) {
    // The fog reads nothing of its game: the game that is not ready draws nothing, fog included.
    game.brouillard = std::make_unique<Brouillard>(screen);
    Brouillard& fog = *game.brouillard;
    fill(screen, Color{9, 9, 9});
    game.ready = false;
    game.draw(screen);
    EXPECT_EQ(pixel_at(screen, {0, 0}), (Color{9, 9, 9}));
    game.ready = true;
    // At alpha 0 the fog draws nothing visible even on a ready game.
    fog.alpha = 0;
    fog.draw(screen);
    EXPECT_EQ(pixel_at(screen, {0, 0}), (Color{9, 9, 9}));
}

}  // namespace
}  // namespace korvel::test
