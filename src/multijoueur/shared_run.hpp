// The shared run: the local player's own game on the shared level's map, the other player's
// marker, and the position sent to the other client at most 30 times a second of wall-clock
// time. The shared level is the one whose entry in LEVELS says where the other player starts.
#pragma once

#include <memory>
#include <optional>

#include "game/game.hpp"
#include "multijoueur/remote_player.hpp"
#include "platform/clock.hpp"
#include "platform/paths.hpp"
#include "platform/surface.hpp"

namespace korvel {
class NetClient;
}

namespace korvel::multijoueur {

inline constexpr double SEND_INTERVAL = 1.0 / 30.0;

struct SharedRun {
    std::unique_ptr<Game> game;
    std::optional<RemotePlayer> other;
    // Never reset: a run that starts within 1/30 s of the last position sent waits its turn.
    double last_send = 0.0;
};

// A new game on the shared level's map, and the other player's marker at its start.
void _setup_multi_game(SharedRun& run, const Surface& screen, const Resources& files);
// Moves the game and the marker, then sends the local position when its turn has come by
// `clock`'s wall time.
void _update_multi_game(SharedRun& run, const Surface& screen, double dt, const HeldKeys& held, NetClient* net,
                        const Clock& clock);
// The game, then the marker on top of the fog.
void _draw_multi_game(const SharedRun& run, Surface& screen);

}  // namespace korvel::multijoueur
