// The multiplayer screens: the multiplayer menu, the join screen, the waiting screen and
// the shared run, with the connection to the room server.
//
// The shell calls enter() when the player picks "MULTIJOUEUR", exit() on Escape, and hands
// every other event, then update and draw, to this module while it is on screen. The
// state here lives for the whole run of the program: an open connection outlives a visit
// and is reused on the next one. There is one client at a time and one attempt at a time:
// a client is replaced only once its connection has ended, and the new one starts after a
// back-off that doubles with each failure in a row.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/events.hpp"
#include "platform/geometry.hpp"
#include "platform/surface.hpp"

namespace korvel {
class NetClient;
}

namespace korvel::multijoueur {

enum class SubState { MultiMenu, MultiJoin, MultiWait, MultiGame };
inline constexpr SubState STATE_MULTI_MENU = SubState::MultiMenu;
inline constexpr SubState STATE_MULTI_JOIN = SubState::MultiJoin;
inline constexpr SubState STATE_MULTI_WAIT = SubState::MultiWait;
inline constexpr SubState STATE_MULTI_GAME = SubState::MultiGame;
// "multi_menu", "multi_join", "multi_wait", "multi_game".
std::string_view name(SubState s);

// The title menu's text drawing, handed in by the shell.
using DrawTextFn = std::function<void(std::string_view text, int size, Color color, Point pos)>;

void enter();
void exit();
void handle_event(const Event& event);
// One frame of the multiplayer screens; the shared run's player moves by `held`, the keys
// the shell read for this frame.
void update(Surface& screen, double dt, const HeldKeys& held);
// The same, reading the keys held now.
void update(Surface& screen, double dt);
void draw(Surface& screen, const Surface& background_image, const DrawTextFn& draw_text);
// At program end: the client is destroyed, its connection dropped and its thread joined.
void shut_down();

// Test seam. The shipped program never calls these.
namespace testing {
// Back to the state of a freshly started program (the last send time included); the
// client factory is kept.
void reset();
// How the mode makes its client; the default makes NetClient(SERVER_URL). The mode starts
// each client when its turn comes, unless `start_clients` is false (clients that stand in
// for a connection the test plays itself). Passing nullptr restores the default.
void set_client_factory(std::function<std::unique_ptr<NetClient>()> factory, bool start_clients = true);
// Handles one received frame's text as if the current client had delivered it.
void handle_frame(std::string_view text, Surface& screen);

struct View {
    SubState state;
    std::string room_code;
    std::string player_id;  // as JSON text, empty when absent
    std::string typing_code;
    std::string info;
    bool has_game;
    bool has_other;
    double other_x, other_y, other_tx, other_ty;
    double last_send;
    int camera_x, camera_y;  // of the run's game, 0 without one
    NetClient* net;          // the current client, owned by the mode
    double retry_in;         // seconds until the current client starts, 0 once started
};
View view();
}  // namespace testing

}  // namespace korvel::multijoueur
