// The multiplayer flow: four screens (the multiplayer menu, the join screen, the waiting
// screen and the shared run) that share one Session, over the connection to the room server.
//
// The road owns one Multiplayer for the whole run of the program: it is shown (enter()) when
// the player picks "MULTIJOUEUR", and handed every event, then update and draw, while it is
// on screen. The flow shows one of its screens at a time and passes them what is theirs: the
// key-downs, the update and the drawing. It keeps for itself what is the same on every one
// of them: Escape leaves the flow (exit()) for the title menu; every other event is taken, a
// close request and a resize included; and the room server's messages, read once a frame
// before the update, may show another screen. A screen shows another with Next::show, which
// takes effect within the same frame, as the road's moves do. The connection outlives a
// visit.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "multijoueur/connection.hpp"
#include "multijoueur/multi_game.hpp"
#include "multijoueur/multi_join.hpp"
#include "multijoueur/multi_menu.hpp"
#include "multijoueur/multi_wait.hpp"
#include "multijoueur/session.hpp"
#include "multijoueur/shared_run.hpp"
#include "platform/clock.hpp"
#include "platform/events.hpp"
#include "platform/geometry.hpp"
#include "platform/paths.hpp"
#include "platform/surface.hpp"
#include "protocol/json_text.hpp"
#include "ui/look.hpp"
#include "ui/screen.hpp"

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
    // `look` is the menus' look, which the menu-like screens are drawn with; all three must
    // outlive the mode. The connection's client is destroyed with the mode (see shut_down).
    Multiplayer(const Clock& clock, const Resources& files, ui::Look& look, ClientMaker maker = {});
    Multiplayer(const Multiplayer&) = delete;
    Multiplayer& operator=(const Multiplayer&) = delete;

    // A new visit: the first attempt to connect at once, the multiplayer menu shown.
    void enter() override;
    // Leaves the room, if any, and forgets it; the next visit starts at the menu.
    void exit();
    // Escape leaves the mode for the title menu; every other event is taken here.
    ui::Next handle_event(const Event& event) override;
    // One frame of the multiplayer screens: the received messages, then the screen shown (the
    // shared run, whose player moves by the keys held in this frame).
    ui::Next update(const Surface& screen, double dt, const FrameInput& input) override;
    void draw(Surface& screen) override;
    // SIGTERM or SIGINT: the room is left first, as Escape would leave it.
    ui::Next end() override;
    // At program end: what was sent last (leaving the room) gets a bounded time to reach the
    // server, then the client is destroyed.
    void shut_down() { session_.connection.shut_down(); }

    // Handles one received frame's text as if the current client had delivered it.
    void handle_frame(std::string_view text, const Surface& screen);
    View view() const;

private:
    SubState state() const;
    void show(ui::Screen& screen);
    // Carries out a screen's Next::show; anything else it asks goes on to the road.
    ui::Next follow(ui::Next next);
    void to_menu();
    void handle_messages(const std::vector<protocol::Received>& batch, const Surface& screen);
    void handle_message(const protocol::Received& msg, const Surface& screen);

    Session session_;
    MultiWait wait_{session_};
    MultiGame game_{session_};
    MultiJoin join_{session_, wait_};
    MultiMenu menu_{session_, join_, wait_};
    ui::Screen* current_ = &menu_;
};

}  // namespace korvel::multijoueur
