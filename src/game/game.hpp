// One run on one map: the map, the player, the fog of level 1, and the level's rule.
//
// A Game is built once per level from its LevelSpec: set-up loads the level's map once, and
// the player collides with the very map that is drawn. The window's surface is handed in
// for each call that needs it; the game keeps none. The game alone judges whether its level
// is won, by the level's one rule (the exit reached once the fog has gone, or the stillness
// timer run out), and raises `won`; whoever moves on takes the verdict with take_won().
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "game/level.hpp"
#include "game/resolution2.hpp"
#include "platform/events.hpp"
#include "platform/geometry.hpp"
#include "platform/paths.hpp"
#include "platform/surface.hpp"

namespace korvel {

class Map;
class Player;
class Brouillard;

class Game {
public:
    static constexpr int ZOOM = 6;

    Game();
    ~Game();
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    // Loads the level's map (found in `files`) for `screen`, builds the player at the
    // level's start and, if the level has one, the fog; a level won by stillness gets a new
    // timer, even when its map fails to load. Never throws: a failure prints
    // "ERREUR pendant setup:" and leaves the game not ready. Without a level: level 1.
    void setup(const Surface& screen, const Resources& files, const LevelSpec& level = LEVEL_1);
    // One frame of play: the stillness timer, if any, takes the frame's whole batch of
    // `events`, then the player moves with the keys held in this frame and the camera follows
    // the player in a window of the size of `screen`. Raises `won` when the level's rule is met.
    void update(const Surface& screen, double dt, const HeldKeys& held, std::span<const Event> events = {});
    // Whether the level's rule has been met since the last call; clears it.
    bool take_won() { return std::exchange(won, false); }
    void draw(Surface& screen) const;

    int player_x() const;
    int player_y() const;
    int camera_x() const;
    int camera_y() const;

    LevelSpec level = LEVEL_1;
    // Shared with the player, who collides with it.
    std::shared_ptr<Map> map;
    std::unique_ptr<Player> player;
    bool ready = false;
    // Set by an update that meets the level's rule, until taken.
    bool won = false;
    std::unique_ptr<Brouillard> brouillard;
    // A level won by stillness: the time still to go without moving.
    std::optional<HoldTimer> hold_timer;
};

// The one-line form of a failure ("kind: message") printed after "ERREUR pendant setup:".
std::string describe_failure(const std::exception& e);
// Prints "ERREUR pendant setup: <failure>" on standard output and its trace on standard error.
void report_setup_failure(const std::exception& e);

}  // namespace korvel
