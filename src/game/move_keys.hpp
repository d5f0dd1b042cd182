// The four letter keys that move the player: Z up, Q left, S down and D right, where W, A,
// S and D lie on a QWERTY keyboard. The fog of level 1 waits until each has been held, and
// level 2 is won by pressing none of them; W, A and the arrows move the player too, but
// count for neither.
#pragma once

#include <array>

#include "platform/events.hpp"

namespace korvel {

inline constexpr Key KEY_UP = Key::Z;
inline constexpr Key KEY_LEFT = Key::Q;
inline constexpr Key KEY_DOWN = Key::S;
inline constexpr Key KEY_RIGHT = Key::D;
inline constexpr std::array<Key, 4> MOVE_KEYS{KEY_UP, KEY_LEFT, KEY_DOWN, KEY_RIGHT};

}  // namespace korvel
