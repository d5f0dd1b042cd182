#include "multijoueur/shared_run.hpp"

#include "multijoueur/net_client.hpp"
#include "protocol/messages.hpp"

namespace korvel::multijoueur {

void _setup_multi_game(SharedRun& run, Surface& screen, const Resources& files) {
    run.game = std::make_unique<Game>();
    run.game->setup(screen, files);
    run.other.emplace(1050.0, 1900.0);
}

void _update_multi_game(SharedRun& run, Surface& screen, double dt, const HeldKeys& held, NetClient* net,
                        const Clock& clock) {
    if (!run.game) return;
    run.game->update(screen, dt, held);
    if (run.other) run.other->update(dt);
    const double now = clock.wall();
    if (now - run.last_send >= SEND_INTERVAL) {
        run.last_send = now;
        if (net != nullptr) net->send(protocol::make_relay(run.game->player_x(), run.game->player_y()));
    }
}

void _draw_multi_game(SharedRun& run, Surface& screen) {
    if (!run.game) return;
    run.game->draw(screen);
    if (run.other) run.other->draw(screen, run.game->camera_x(), run.game->camera_y());
}

}  // namespace korvel::multijoueur
