/*
 * Runs one level: setup loads the map, builds the player on that same shared map, adds the fog if
 * the level has one, and sets up any stillness timer. Each frame, update runs the timer, then
 * moves the player, advances the fog, checks the exit and moves the camera; draw paints
 * background, map, player and fog in that order. A failure during setup is printed as one line and
 * leaves ready false, so update then runs only the timer, and draw paints nothing.
 */
#include "game/game.hpp"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "game/brouillard.hpp"
#include "game/map.hpp"
#include "game/player.hpp"
#include "platform/draw.hpp"
#include "platform/paths.hpp"

namespace fs = std::filesystem;

namespace korvel {
namespace {

constexpr Color VIEW_FILL{20, 20, 20};

// The diagnostics block prints booleans as True or False.
const char* yes_no(bool v) { return v ? "True" : "False"; }

void print_diagnostics(const Resources& files, const std::string& map_path) {
    // The error_code overloads do not throw: on failure the working folder prints empty and the
    // map counts as missing.
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    const bool exists = fs::exists(map_path, ec);
    std::printf("=== RESOURCE DEBUG ===\n");
    std::printf("executable     : %s\n", executable_path().c_str());
    std::printf("cwd            : %s\n", cwd.string().c_str());
    std::printf("packaged       : %s\n", yes_no(is_packaged_run()));
    // We ship no self-unpacking package, so there is never an unpack folder to name.
    std::printf("unpack_dir     : %s\n", "None");
    std::printf("base_dir       : %s\n", files.root().c_str());
    std::printf("map_path       : %s\n", map_path.c_str());
    std::printf("exists(map)    : %s\n", yes_no(exists));
    std::printf("======================\n");
    std::fflush(stdout);
}

}  // namespace

std::string describe_failure(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    // The demangled name is a malloc'd buffer freed by std::free; if demangling fails, the raw
    // mangled name is used instead.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    // For example, a std::runtime_error gives "std::runtime_error: " followed by its message.
    std::string text = std::string(status == 0 && demangled ? demangled.get() : mangled) + ": " + e.what();
    // Line breaks become spaces so the failure stays on one printed line.
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

void report_setup_failure(const std::exception& e) {
    const std::string text = describe_failure(e);
    std::printf("ERREUR pendant setup: %s\n", text.c_str());
    std::fflush(stdout);
    std::cerr << "Traceback (set-up of the game):\n  " << text << std::endl;
}

Game::Game() = default;
Game::~Game() = default;

void Game::setup(const Surface& screen, const Resources& files, const LevelSpec& which) {
    level = which;
    try {
        // The path of the level's map file under the "Maps" folder of the resources.
        const std::string map_path = files.path({"Maps", level.map_file});
        print_diagnostics(files, map_path);
        // Every path is absolute: the map reader resolves the map's own references against
        // the map's folder, so the working folder plays no part.
        map = std::make_shared<Map>(map_path, screen, ZOOM, level.id);
        // The player holds the same Map as the game, so it collides with the walls that are drawn.
        player = std::make_unique<Player>(level.start.x, level.start.y, map);
        if (level.fog) {
            brouillard = std::make_unique<Brouillard>(screen);
        } else {
            // Dropped so that a fogless level set up after a fogged one carries no old fog.
            brouillard.reset();
        }
        // Reached only if the map, player and fog were all built without throwing.
        ready = true;
    } catch (const std::exception& e) {
        report_setup_failure(e);
        ready = false;
    }
    // The timer counts whether or not the map could be loaded.
    if (level.win == WinRule::stillness) {
        // emplace builds a new timer with the full duration each time the level is set up.
        hold_timer.emplace(level.stillness_s);
    } else {
        hold_timer.reset();
    }
}

void Game::update(const Surface& screen, double dt, const HeldKeys& held, std::span<const Event> events) {
    // This runs before the ready check, so a stillness level can be won even when its map failed
    // to load.
    if (hold_timer) {
        hold_timer->update(dt, events);
        if (hold_timer->completed) won = true;
    }
    if (!ready) return;
    const int w = screen.width();
    const int h = screen.height();
    player->handle_input(dt, held);
    if (brouillard) brouillard->update(dt, held);
    // The exit counts only once the fog reports itself finished; the early return skips this
    // frame's camera move.
    if (level.win == WinRule::exit_zone && brouillard && brouillard->fini &&
        player->rect.collides(level.zone_transition)) {
        won = true;
        return;
    }
    // The camera is set after the move, so draw shows the player's new position.
    const auto [cx, cy] = player->get_camera_position(w, h);
    map->set_camera(cx, cy);
}

void Game::draw(Surface& screen) const {
    if (!ready) return;
    // The fill shows wherever the map paints no tile; the fog comes last so that it darkens both
    // map and player.
    fill(screen, VIEW_FILL);
    map->draw(screen);
    player->draw(screen, map->camera_x, map->camera_y);
    if (brouillard) brouillard->draw(screen);
}

// Before a successful setup these accessors return 0.
int Game::player_x() const { return player ? player->x : 0; }
int Game::player_y() const { return player ? player->y : 0; }
int Game::camera_x() const { return map ? map->camera_x : 0; }
int Game::camera_y() const { return map ? map->camera_y : 0; }

}  // namespace korvel
