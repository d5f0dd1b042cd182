// The multiplayer screens: the multiplayer menu, the join screen, the waiting screen and
// the shared run, with the connection to the room server.
//
// The shell owns one Multiplayer for the whole run of the program: it calls enter() when
// the player picks "MULTIJOUEUR", and hands it every event, then update and draw, while it is
// on screen; Escape leaves it (exit()) for the title menu, and it takes every other event,
// a close request and a resize included. An open connection outlives a visit and is reused
// on the next one. There is one client at a time and one attempt at a time: a client is
// replaced only once its connection has ended, and the new one starts after a back-off that
// doubles with each failure in a row. Each visit's first attempt starts at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "multijoueur/shared_run.hpp"
#include "platform/clock.hpp"
#include "platform/events.hpp"
#include "platform/geometry.hpp"
#include "platform/paths.hpp"
#include "platform/surface.hpp"
#include "protocol/json_text.hpp"
#include "ui/look.hpp"
#include "ui/screen.hpp"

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
    double retry_in;         // seconds until the current client starts, 0 once started
};

class Multiplayer final : public ui::Screen {
public:
    // `clock` paces the attempts and the position sends, `files` hold the shared run's map,
    // `look` is the title menu's, which the menu-like screens are drawn with; all three must
    // outlive the mode.
    Multiplayer(const Clock& clock, const Resources& files, ui::TitleLook& look, ClientMaker maker = {});
    // The client is destroyed: its connection dropped and its thread joined (see shut_down).
    ~Multiplayer();
    Multiplayer(const Multiplayer&) = delete;
    Multiplayer& operator=(const Multiplayer&) = delete;

    void enter();
    void exit();
    // Escape leaves the mode for the title menu; every other event is taken here.
    ui::Next handle_event(const Event& event) override;
    // One frame of the multiplayer screens: the received messages, then the shared run, whose
    // player moves by the keys held in this frame.
    ui::Next update(const Surface& screen, double dt, const FrameInput& input) override;
    void draw(Surface& screen) override;
    // SIGTERM or SIGINT: the room is left first, as Escape would leave it.
    ui::Next end() override;
    // At program end: what was sent last (leaving the room) gets a bounded time to reach the
    // server, then the client is destroyed.
    void shut_down();

    // Handles one received frame's text as if the current client had delivered it.
    void handle_frame(std::string_view text, const Surface& screen);
    View view() const;

private:
    void keep_connection(bool entering);
    void to_menu();
    void create_room();
    void join_room(const std::string& code);
    void type_key(const Event& event);
    void handle_messages(const std::vector<protocol::Received>& batch, const Surface& screen);
    void handle_message(const protocol::Received& msg, const Surface& screen);
    void handle_key(const Event& event);
    std::unique_ptr<NetClient> make_client();

    const Clock* clock_;
    const Resources* files_;
    ui::TitleLook* look_;
    ClientMaker maker_;
    // The one client. When its connection ends it is replaced by a new client that starts
    // once `start_at_` has come; sends meanwhile wait in the new client's queue.
    std::unique_ptr<NetClient> net_;
    std::optional<std::uint64_t> start_at_;
    std::uint64_t retry_ms_;
    // The current client's failure as the info line told it, and whether a frame has shown
    // it: the end of that attempt, read in a later frame, then leaves it on the line.
    struct Failure {
        std::string info;
        bool shown = false;
    };
    std::optional<Failure> failure_;
    SubState state_ = STATE_MULTI_MENU;
    std::string room_code_;
    std::optional<protocol::Json> player_id_;
    std::string typing_code_;
    std::string info_;
    SharedRun run_;
};

}  // namespace korvel::multijoueur
