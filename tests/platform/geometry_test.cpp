/*
 * Tests the integer geometry helpers: building a Rect from doubles, saturating to_int, derived
 * edges and centre, half-open containment, collision by overlapping interiors, and floor division.
 */
#include "platform/geometry.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace korvel {
namespace {

TEST(Rect, FractionsAreCutTowardZeroEachOnItsOwn) {
    // Each value is truncated on its own: 10.9 becomes 10, -3.9 becomes -3, 2.5 becomes 2 and 0.99
    // becomes 0. The width is not derived from a truncated right edge.
    EXPECT_EQ(Rect::from(10.9, -3.9, 2.5, 0.99), Rect(10, -3, 2, 0));
    // -0.5 becomes 0 and -1.5 becomes -1, so negative widths pass through as they are.
    EXPECT_EQ(Rect::from(-0.5, 0.5, -1.5, 7.0), Rect(0, 0, -1, 7));
}

TEST(Rect, ToIntSaturatesInsteadOfOverflowing) {
    EXPECT_EQ(to_int(1e300), std::numeric_limits<int>::max());
    EXPECT_EQ(to_int(-1e300), std::numeric_limits<int>::min());
    // NaN has no integer value, so it maps to 0.
    EXPECT_EQ(to_int(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(Rect, DerivedValuesRoundHalvesDown) {
    const Rect r(510, 520, 260, 70);
    EXPECT_EQ(r.right(), 770);
    EXPECT_EQ(r.bottom(), 590);
    // Traced: 510 + 260 / 2 = 640 and 520 + 70 / 2 = 555.
    EXPECT_EQ(r.centre(), (Point{640, 555}));
    EXPECT_EQ(Rect(0, 0, 5, 3).centre(), (Point{2, 1}));
    // With width -3, half is floor(-1.5) = -2, so x = -5 - 2 = -7. With height 3, y = -5 + 1 = -4.
    EXPECT_EQ(Rect(-5, -5, -3, 3).centre(), (Point{-7, -4}));
}

TEST(Rect, InsideTestExcludesRightAndBottomEdges) {
    const Rect r(540, 280, 200, 60);
    struct Case {
        Point p;
        bool inside;
    };
    // The right edge is at 540 + 200 = 740 and the bottom at 280 + 60 = 340. Both are excluded,
    // while the left and top edges are included.
    for (const Case& c : {Case{{540, 280}, true}, Case{{739, 339}, true}, Case{{740, 300}, false},
                          Case{{600, 340}, false}, Case{{539, 300}, false}, Case{{600, 279}, false}}) {
        EXPECT_EQ(r.contains(c.p), c.inside) << c.p.x << "," << c.p.y;
    }
}

TEST(Rect, CollisionNeedsOverlappingInteriors) {
    const Rect wall(600, 300, 60, 33);
    struct Case {
        Rect box;
        bool hit;
    };
    for (const Case& c :
         {Case{{580, 300, 20, 20}, false},                                  // right edge on the wall's left edge
          Case{{581, 300, 20, 20}, true}, Case{{600, 333, 20, 20}, false},  // top edge on the wall's bottom edge
          Case{{610, 310, 0, 20}, false},                                   // empty boxes collide with nothing
          Case{{610, 310, 5, 0}, false}, Case{{590, 290, 100, 100}, true}}) {
        EXPECT_EQ(c.box.collides(wall), c.hit) << c.box.left << "," << c.box.top;
        // Each case is checked both ways round, because collision must be symmetric.
        EXPECT_EQ(wall.collides(c.box), c.hit);
    }
    // Two empty rectangles at the same place still do not collide.
    EXPECT_FALSE(Rect(0, 0, 0, 0).collides(Rect(0, 0, 0, 0)));
}

TEST(FloorDiv, RoundsTowardMinusInfinity) {
    // -24.5 floors to -25. Plain C++ division would give -24.
    EXPECT_EQ(floor_div(-49, 2), -25);
    EXPECT_EQ(floor_div(49, 2), 24);
    EXPECT_EQ(floor_div(-50, 2), -25);
    // -3.5 floors to -4, even though the divisor is the negative one here.
    EXPECT_EQ(floor_div(7, -2), -4);
}

}  // namespace
}  // namespace korvel
