// The solo levels as data: what the set-up of each reads, in one table.
//
// A level is played on one map file under "Maps", from one start point, with or without
// the fog, and is won by one rule: reaching the exit zone once the fog has gone (level 1),
// or going a given time without a key-down of Z, Q, S or D (level 2, the shell's
// stillness timer). The multiplayer run plays level 1's map by the same entry.
#pragma once

#include <array>
#include <string_view>

#include "platform/geometry.hpp"

namespace korvel {

enum class WinRule { exit_zone, stillness };

struct LevelSpec {
    int id = 1;                 // the map's id
    std::string_view map_file;  // a file name under "Maps"
    Point start;                // world pixels
    bool fog = false;
    WinRule win = WinRule::exit_zone;
    double stillness_s = 0.0;  // WinRule::stillness: the seconds to go without moving
};

inline constexpr LevelSpec LEVEL_1{1, "map1.tmx", {1000, 1900}, true, WinRule::exit_zone, 0.0};
inline constexpr LevelSpec LEVEL_2{2, "map2.tmx", {200, 200}, false, WinRule::stillness, 15.0};
inline constexpr std::array<LevelSpec, 2> LEVELS{LEVEL_1, LEVEL_2};

}  // namespace korvel
