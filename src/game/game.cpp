#include "game/game.hpp"

// Placeholder until level play lands: a game that never becomes ready.
namespace korvel {
class Map {};
class Player {};
class Brouillard {};

Game::Game() = default;
Game::~Game() = default;
void Game::setup(Surface&) { ready = false; }
void Game::update(Surface&, double) {}
void Game::draw(Surface&) {}
int Game::player_x() const { return 0; }
int Game::player_y() const { return 0; }
int Game::camera_x() const { return 0; }
int Game::camera_y() const { return 0; }
}  // namespace korvel
