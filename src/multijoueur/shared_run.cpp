/*
 * Builds, advances and draws the shared run, with the map taken from the shared level. Setup must
 * come first: update and draw do nothing while no game exists.
 */
#include "multijoueur/shared_run.hpp"

#include <stdexcept>

#include "game/level.hpp"
#include "net/net_client.hpp"
#include "protocol/messages.hpp"

namespace korvel::multijoueur {
namespace {

// If no level has a multiplayer start, the throw stops compile-time evaluation, so the
// static_assert below fails the build.
constexpr const LevelSpec& shared_level() {
    for (const LevelSpec& level : LEVELS) {
        if (level.multiplayer_start) return level;
    }
    throw std::logic_error("no level says where the other player starts");
}
static_assert(shared_level().playable());

}  // namespace

void _setup_multi_game(SharedRun& run, const Surface& screen, const Resources& files) {
    const LevelSpec& level = shared_level();
    run.game = std::make_unique<Game>();
    run.game->setup(screen, files, level);
    // The marker's drawn and target positions both start at this point, so it does not glide in
    // from the origin.
    run.other.emplace(level.multiplayer_start->x, level.multiplayer_start->y);
}

void _update_multi_game(SharedRun& run, const Surface& screen, double dt, const HeldKeys& held, NetClient* net,
                        const Clock& clock) {
    if (!run.game) return;
    run.game->update(screen, dt, held);
    if (run.other) run.other->update(dt);
    const double now = clock.wall();
    if (now - run.last_send >= SEND_INTERVAL) {
        // The clock is reset even when net is null, so sends keep their 1/30 s spacing.
        run.last_send = now;
        if (net != nullptr) net->send(protocol::make_relay(run.game->player_x(), run.game->player_y()));
    }
}

void _draw_multi_game(const SharedRun& run, Surface& screen) {
    if (!run.game) return;
    run.game->draw(screen);
    // The marker is placed with the game's camera, so it moves with the map.
    if (run.other) run.other->draw(screen, run.game->camera_x(), run.game->camera_y());
}

}  // namespace korvel::multijoueur
