// One run on one map: the map, the player, the fog of level 1, and the level-1 exit.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "platform/geometry.hpp"
#include "platform/surface.hpp"

namespace korvel {

class Map;
class Player;
class Brouillard;

class Game {
public:
    static constexpr Rect zone_transition{1054, 630, 20, 20};
    static constexpr int kZoom = 6;

    Game();
    ~Game();
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    // Loads the map for `screen`, builds the player and the fog. Never throws: a failure
    // prints "ERREUR pendant setup:" and leaves the game not ready.
    void setup(Surface& screen);
    void update(Surface& screen, double dt);
    void draw(Surface& screen);

    int player_x() const;
    int player_y() const;
    int camera_x() const;
    int camera_y() const;

    // Shared: the player keeps for its collisions the map that set-up loaded, even after
    // the level loader has put another one here.
    std::shared_ptr<Map> map;
    std::unique_ptr<Player> player;
    bool ready = false;
    std::optional<int> next_map;
    std::unique_ptr<Brouillard> brouillard;
};

// The one-line form of a failure ("kind: message") printed after "ERREUR pendant setup:".
std::string describe_failure(const std::exception& e);
// Prints "ERREUR pendant setup: <failure>" on standard output and its trace on standard error.
void report_setup_failure(const std::exception& e);

}  // namespace korvel
