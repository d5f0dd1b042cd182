// Plain geometry and colour values shared by every screen.
//
// Every fractional value handed to a rectangle or a drawing position is cut to a whole
// number toward zero, each value on its own (to_int). Values beyond the range of int
// (a hostile relay, a huge time step) saturate instead of being undefined behaviour.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace korvel {

// Truncation toward zero, saturating at the int range; NaN becomes 0.
constexpr int to_int(double v) noexcept {
    if (!(v == v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

// Division rounded down (toward minus infinity), also for negative values.
constexpr int floor_div(int a, int b) noexcept {
    int q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

struct Point {
    int x = 0;
    int y = 0;
    friend constexpr bool operator==(Point, Point) = default;
};

struct Rect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;

    constexpr Rect() = default;
    constexpr Rect(int l, int t, int w, int h) : left(l), top(t), width(w), height(h) {}
    // Each value cut toward zero on its own.
    static constexpr Rect from(double l, double t, double w, double h) {
        return {to_int(l), to_int(t), to_int(w), to_int(h)};
    }

    constexpr int right() const { return left + width; }
    constexpr int bottom() const { return top + height; }
    constexpr Point centre() const { return {left + floor_div(width, 2), top + floor_div(height, 2)}; }
    constexpr Point top_left() const { return {left, top}; }

    constexpr bool contains(Point p) const { return left <= p.x && p.x < right() && top <= p.y && p.y < bottom(); }
    // Interiors overlap: touching rectangles and empty ones collide with nothing.
    constexpr bool collides(const Rect& o) const {
        return width > 0 && height > 0 && o.width > 0 && o.height > 0 && left < o.right() && o.left < right() &&
               top < o.bottom() && o.top < bottom();
    }
    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

struct Color {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;
    friend constexpr bool operator==(Color, Color) = default;
};

inline constexpr Color WHITE{255, 255, 255};
inline constexpr Color BLACK{0, 0, 0};

}  // namespace korvel
