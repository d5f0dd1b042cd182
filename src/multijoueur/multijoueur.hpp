// The multiplayer screens: the multiplayer menu, the join screen, the waiting screen and
// the shared run, with the connection to the room server.
//
// The shell owns one Multiplayer for the whole run of the program: it calls enter() when
// the player picks "MULTIJOUEUR", exit() on Escape, and hands every other event, then update
// and draw, to it while it is on screen. An open connection outlives a visit and is reused
// on the next one. There is one client at a time and one attempt at a time: a client is
// replaced only once its connection has ended, and the new one starts after a back-off that
// doubles with each failure in a row.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "multijoueur/shared_run.hpp"
#include "platform/clock.hpp"
#include "platform/events.hpp"
#include "platform/geometry.hpp"
#include "platform/paths.hpp"
#include "platform/surface.hpp"
#include "protocol/json_text.hpp"

namespace korvel {
class NetClient;
}

namespace korvel::protocol {
struct Received;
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

// How the mode makes its clients. The default makes NetClient(SERVER_URL) and starts each
// when its turn comes; tests hand in clients of their own, and may leave them unstarted
// (`start` false) to play the room server's part through them.
struct ClientMaker {
    std::function<std::unique_ptr<NetClient>()> make;
    bool start = true;
};

// What the screens show and hold, for tests and tools.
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

class Multiplayer {
public:
    // `clock` paces the attempts and the position sends, `files` hold the shared run's map;
    // both must outlive the mode.
    Multiplayer(const Clock& clock, const Resources& files, ClientMaker maker = {});
    // The client is destroyed: its connection dropped and its thread joined (see shut_down).
    ~Multiplayer();
    Multiplayer(const Multiplayer&) = delete;
    Multiplayer& operator=(const Multiplayer&) = delete;

    void enter();
    void exit();
    void handle_event(const Event& event);
    // One frame of the multiplayer screens; the shared run's player moves by `held`, the keys
    // the shell read for this frame.
    void update(Surface& screen, double dt, const HeldKeys& held);
    void draw(Surface& screen, const Surface& background_image, const DrawTextFn& draw_text);
    // At program end: what was sent last (leaving the room) gets a bounded time to reach the
    // server, then the client is destroyed.
    void shut_down();

    // Handles one received frame's text as if the current client had delivered it.
    void handle_frame(std::string_view text, Surface& screen);
    View view() const;

private:
    void keep_connection(bool entering);
    void to_menu();
    void create_room();
    void join_room(const std::string& code);
    void type_key(const Event& event);
    void handle_message(const protocol::Received& msg, Surface& screen);
    std::unique_ptr<NetClient> make_client();

    const Clock* clock_;
    const Resources* files_;
    ClientMaker maker_;
    // The one client. When its connection ends it is replaced by a new client that starts
    // once `start_at_` has come; sends meanwhile wait in the new client's queue.
    std::unique_ptr<NetClient> net_;
    std::optional<std::uint64_t> start_at_;
    std::uint64_t retry_ms_;
    SubState state_ = STATE_MULTI_MENU;
    std::string room_code_;
    std::optional<protocol::Json> player_id_;
    std::string typing_code_;
    std::string info_;
    SharedRun run_;
};

}  // namespace korvel::multijoueur
