#include "main/levels.hpp"

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "game/game.hpp"
#include "game/map.hpp"
#include "game/player.hpp"
#include "main/shell_state.hpp"
#include "platform/paths.hpp"

namespace korvel::shell {

void load_map(int num) {
    auto& s = detail::state();
    Game& game = *s.game;
    try {
        // A set-up that failed before the player existed leaves nothing to place: the level
        // stays not ready rather than the program falling over.
        if (!game.player) throw std::runtime_error("level " + std::to_string(num) + " has no player: its set-up failed");
        const bool second = num == 2;
        const std::string path = resource_path({"Maps", second ? "map2.tmx" : "map1.tmx"});
        const int start_x = second ? 200 : 1000;
        const int start_y = second ? 200 : 1900;
        auto map = std::make_shared<Map>(path, *s.screen, Game::kZoom);
        map->id = num;
        game.map = std::move(map);
        // The player keeps the map set-up gave it for its collisions: both hold the same walls.
        Player& player = *game.player;
        player.x = start_x;
        player.y = start_y;
        player.rect.left = start_x;
        player.rect.top = start_y;
    } catch (const std::exception& e) {
        report_setup_failure(e);
        game.ready = false;
    }
}

void setup_game1() {
    auto& s = detail::state();
    s.game = std::make_unique<Game>();
    s.game->setup(*s.screen);
    load_map(1);
}

void setup_game2() {
    auto& s = detail::state();
    s.game = std::make_unique<Game>();
    s.game->next_map = 2;
    s.game->setup(*s.screen);
    load_map(2);
    s.hold_timer.emplace(15.0);
}

}  // namespace korvel::shell
