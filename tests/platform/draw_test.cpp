/*
 * Tests the drawing primitives on Surface values. Filled shapes write their colour, alpha
 * included, straight into the pixels and are clipped to the surface. Discs and rounded rectangles
 * follow exact integer edge rules. blit blends by source alpha when the source has alpha and
 * otherwise copies. scale_nearest samples without smoothing, and convert_opaque drops the alpha
 * channel. The local count helper tallies matching pixels, so claims about area can be checked
 * without listing each pixel.
 */
#include "platform/draw.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

namespace korvel {
namespace {

// Counts the pixels of `s` equal to `c`.
int count(const Surface& s, Color c) {
    // Reads every pixel through pixel_at, so the cost is width × height. That is fine for the
    // small surfaces these tests build.
    int n = 0;
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x) n += pixel_at(s, {x, y}) == c;
    return n;
}

TEST(Draw, ShapesWriteTheirAlphaWithoutBlending) {
    // The background has alpha 245 and the rectangle has alpha 0. If shapes blended, an alpha-0
    // rectangle would leave the background unchanged. The exact {10, 20, 30, 0} read back below
    // shows that the write replaces the pixel.
    Surface layer = Surface::create(8, 8, true);
    fill(layer, {0, 0, 0, 245});
    fill_rect(layer, {2, 2, 3, 3}, {10, 20, 30, 0});
    EXPECT_EQ(pixel_at(layer, {2, 2}), (Color{10, 20, 30, 0}));
    EXPECT_EQ(pixel_at(layer, {5, 5}), (Color{0, 0, 0, 245}));
    // A 3 × 3 rectangle covers exactly 9 pixels, and none leak outside it.
    EXPECT_EQ(count(layer, {10, 20, 30, 0}), 9);
}

TEST(Draw, ShapesAreClippedToTheSurface) {
    Surface s = Surface::create(10, 10, false);
    // The rectangle spans -5 to 3, right edge exclusive. Only columns 0 to 2 and rows 0 to 2 land
    // on the surface: 3 × 3 = 9.
    fill_rect(s, {-5, -5, 8, 8}, WHITE);
    EXPECT_EQ(count(s, WHITE), 9);
    // This disc lies wholly off the surface, up and to the left. Its colour is never counted, so
    // the test only needs clipping to cope with it.
    fill_disc(s, {-100, -100}, 50, {1, 2, 3});
    // Rows 0 to 9 lie between the rounded corners of this tall rectangle: two full columns.
    fill_rounded_rect(s, {8, -50, 100, 100}, 14, {4, 5, 6});
    // The rectangle spans x 8 to 108 and y -50 to 50. Only columns 8 and 9 fall on the surface.
    // The corner arcs stay within 14 rows of y = -50 and y = 50, far from rows 0 to 9. That leaves
    // 2 × 10 = 20 pixels.
    EXPECT_EQ(count(s, {4, 5, 6}), 20);
}

TEST(Draw, DiscCoversPixelsStrictlyWithinItsRadius) {
    Surface s = Surface::create(41, 41, true);
    fill_disc(s, {20, 20}, 10, {0, 0, 0, 255});
    EXPECT_EQ(pixel_at(s, {20, 20}).a, 255);
    EXPECT_EQ(pixel_at(s, {29, 20}).a, 255);  // 9² < 10²
    EXPECT_EQ(pixel_at(s, {30, 20}).a, 0);    // 10² is not < 10²
    EXPECT_EQ(pixel_at(s, {27, 27}).a, 255);  // 49 + 49 < 100
    EXPECT_EQ(pixel_at(s, {28, 27}).a, 0);    // 64 + 49 > 100
    // Symmetric, and the area is close to πr².
    int n = count(s, {0, 0, 0, 255});
    // π × 10² is about 314. The tolerance of 20 allows for the staircase edge of an integer disc.
    EXPECT_NEAR(n, 314, 20);
    // These two checks mirror the right-side ones. Column 11 is 9 left of the centre and is
    // covered; column 10 is 10 away and is not.
    EXPECT_EQ(pixel_at(s, {11, 20}).a, 255);
    EXPECT_EQ(pixel_at(s, {10, 20}).a, 0);
    Surface t = Surface::create(3, 3, true);
    // With radius 0, the strict test 0 < 0 fails even at the centre, so nothing at all is drawn.
    fill_disc(t, {1, 1}, 0, {0, 0, 0, 255});
    EXPECT_EQ(count(t, {0, 0, 0, 255}), 0);
}

TEST(Draw, RoundedRectangleCutsItsCornersOnly) {
    Surface s = Surface::create(260, 70, false);
    // The rectangle covers the whole surface, so every black pixel left over comes from a cut
    // corner.
    fill_rounded_rect(s, {0, 0, 260, 70}, 14, WHITE);
    EXPECT_EQ(pixel_at(s, {0, 0}), BLACK);
    EXPECT_EQ(pixel_at(s, {259, 69}), BLACK);
    // {14, 0} sits where the straight top edge begins, one radius in from the left.
    EXPECT_EQ(pixel_at(s, {14, 0}), WHITE);
    EXPECT_EQ(pixel_at(s, {0, 35}), WHITE);
    EXPECT_EQ(pixel_at(s, {130, 35}), WHITE);
    EXPECT_EQ(pixel_at(s, {5, 5}), WHITE);  // well inside the corner's arc
    // Each corner removes the same number of pixels.
    const int missing = 260 * 70 - count(s, WHITE);
    EXPECT_EQ(missing % 4, 0);
    // Without this check, a rectangle with no corners cut at all would pass the divisibility test
    // above, since 0 % 4 == 0.
    EXPECT_GT(missing, 0);
}

TEST(Draw, OutlineLiesInsideItsRectangle) {
    Surface s = Surface::create(100, 60, false);
    // The 4-pixel line is drawn inward from the rectangle's edges. The left band is columns 10 to
    // 13 and the right band is 86 to 89. The top band starts at row 10 and the bottom band ends at
    // row 49 (10 + 40 - 1).
    outline_rounded_rect(s, {10, 10, 80, 40}, 12, 4, WHITE);
    EXPECT_EQ(pixel_at(s, {9, 30}), BLACK);
    EXPECT_EQ(pixel_at(s, {10, 30}), WHITE);
    EXPECT_EQ(pixel_at(s, {13, 30}), WHITE);
    EXPECT_EQ(pixel_at(s, {14, 30}), BLACK);
    EXPECT_EQ(pixel_at(s, {89, 30}), WHITE);
    EXPECT_EQ(pixel_at(s, {90, 30}), BLACK);
    EXPECT_EQ(pixel_at(s, {50, 10}), WHITE);
    EXPECT_EQ(pixel_at(s, {50, 49}), WHITE);
    EXPECT_EQ(pixel_at(s, {50, 30}), BLACK);
    EXPECT_EQ(pixel_at(s, {10, 10}), BLACK);  // the rounded corner
}

TEST(Draw, BlitBlendsBySourceAlpha) {
    Surface dst = Surface::create(4, 1, false);
    // The destination is opaque, so only the source alpha decides the mix.
    fill(dst, {200, 100, 0});
    Surface src = Surface::create(4, 1, true);
    fill_rect(src, {0, 0, 1, 1}, {0, 0, 0, 0});
    fill_rect(src, {1, 0, 1, 1}, {0, 0, 0, 255});
    fill_rect(src, {2, 0, 1, 1}, {0, 0, 0, 128});
    fill_rect(src, {3, 0, 1, 1}, {0, 0, 0, 245});
    blit(src, dst, {0, 0});
    // A source alpha of 0 leaves the destination exactly as it was.
    EXPECT_EQ(pixel_at(dst, {0, 0}), (Color{200, 100, 0}));
    EXPECT_EQ(pixel_at(dst, {1, 0}), (Color{0, 0, 0}));
    // 200 × (1 - 128/255) ≈ 99.6, hence 100 ± 1 for the red channel.
    EXPECT_NEAR(pixel_at(dst, {2, 0}).r, 100, 1);
    // 200 × (10/255) ≈ 7.8, hence 8 ± 1.
    EXPECT_NEAR(pixel_at(dst, {3, 0}).r, 8, 1);
}

TEST(Draw, OpaqueCopyReplacesAndNegativePositionsClip) {
    Surface dst = Surface::create(4, 4, false);
    Surface src = Surface::create(3, 3, false);
    fill(src, {9, 9, 9});
    // Placed at (-2, -1), the 3 × 3 source reaches only destination column 0 (source column 2) and
    // rows 0 to 1 (source rows 1 and 2).
    blit(src, dst, {-2, -1});
    EXPECT_EQ(pixel_at(dst, {0, 0}), (Color{9, 9, 9}));
    EXPECT_EQ(pixel_at(dst, {0, 1}), (Color{9, 9, 9}));
    // This pixel and the next stay BLACK, which is the colour a freshly created opaque surface
    // holds.
    EXPECT_EQ(pixel_at(dst, {1, 0}), BLACK);
    EXPECT_EQ(pixel_at(dst, {0, 2}), BLACK);
}

TEST(Draw, ScalingIsNearestNeighbourToExactSize) {
    Surface src = Surface::create(2, 2, true);
    fill_rect(src, {0, 0, 1, 1}, {255, 0, 0, 255});
    fill_rect(src, {1, 0, 1, 1}, {0, 255, 0, 128});
    fill_rect(src, {0, 1, 1, 1}, {0, 0, 255, 0});
    fill_rect(src, {1, 1, 1, 1}, {1, 2, 3, 4});
    // Each source column spans 3 destination columns, and each source row spans 4.5 destination
    // rows. For example, {3, 4} maps to source column 3 × 2 / 6 = 1 and row 4 × 2 / 9 = 0, which
    // is the green pixel.
    Surface big = scale_nearest(src, 6, 9);
    ASSERT_EQ(big.width(), 6);
    ASSERT_EQ(big.height(), 9);
    // Scaling keeps the alpha channel of an alpha source.
    EXPECT_TRUE(big.has_alpha());
    EXPECT_EQ(pixel_at(big, {2, 4}), (Color{255, 0, 0, 255}));
    EXPECT_EQ(pixel_at(big, {3, 4}), (Color{0, 255, 0, 128}));
    EXPECT_EQ(pixel_at(big, {0, 5}), (Color{0, 0, 255, 0}));
    EXPECT_EQ(pixel_at(big, {5, 8}), (Color{1, 2, 3, 4}));
    // No smoothing: only the four source colours appear.
    int others = 0;
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 6; ++x) {
            Color c = pixel_at(big, {x, y});
            others += !(c == Color{255, 0, 0, 255} || c == Color{0, 255, 0, 128} || c == Color{0, 0, 255, 0} ||
                        c == Color{1, 2, 3, 4});
        }
    EXPECT_EQ(others, 0);
    // Shrinking samples the source at x * 6 / 2, y * 9 / 2: row 4 of `big` is still row 0.
    Surface small = scale_nearest(big, 2, 2);
    // Destination {1, 1} reads big at x = 1 × 6 / 2 = 3 and y = 1 × 9 / 2 = 4. That pixel came
    // from source {1, 0}, the green one with alpha 128.
    EXPECT_EQ(pixel_at(small, {1, 1}), (Color{0, 255, 0, 128}));
}

TEST(Draw, OpaqueConversionDropsAlpha) {
    // An opaque surface, used here as the format to convert into.
    Surface window_like = Surface::create(2, 2, false);
    Surface src = Surface::create(1, 1, true);
    // The source pixel has alpha 0. Blitted with its alpha, it would leave the destination
    // unchanged.
    fill(src, {50, 60, 70, 0});
    Surface out = convert_opaque(src, window_like);
    EXPECT_FALSE(out.has_alpha());
    fill(window_like, {1, 1, 1});
    blit(out, window_like, {0, 0});
    // The {1, 1, 1} background is fully replaced. This shows the converted surface has no alpha
    // left and is copied as-is.
    EXPECT_EQ(pixel_at(window_like, {0, 0}), (Color{50, 60, 70}));
}

}  // namespace
}  // namespace korvel
