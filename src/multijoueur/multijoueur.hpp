// The multiplayer flow: where the player is among the four multiplayer screens (the menu, the
// join screen, the waiting screen and the shared run) and what they share (the Session, with
// the connection to the room server), for the whole run of the program.
//
// The game's order of screens owns one Multiplayer. A visit starts when the player picks
// "MULTIJOUEUR" (enter(), then the screen() to show) and ends with Escape or the program's end
// (exit()). The screens themselves (multi_screen.hpp) are made anew for each showing and sit
// on the shell's stack one at a time; they move the flow on by the player's keys (go_to), and
// the flow moves itself on by the room server's messages, read once a frame
// (read_messages). The connection outlives a visit.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "multijoueur/connection.hpp"
#include "multijoueur/session.hpp"
#include "platform/clock.hpp"
#include "platform/paths.hpp"
#include "platform/surface.hpp"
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

class Multiplayer {
public:
    // `clock` paces the attempts and the position sends, `files` hold the shared run's map,
    // `look` is the menus' look, which the menu-like screens are drawn with; all three must
    // outlive the flow. The connection's client is destroyed with the flow (see shut_down).
    Multiplayer(const Clock& clock, const Resources& files, ui::Look& look, ClientMaker maker = {});
    Multiplayer(const Multiplayer&) = delete;
    Multiplayer& operator=(const Multiplayer&) = delete;

    // A new visit: the first attempt to connect at once, the multiplayer menu shown.
    void enter();
    // Leaves the room, if any, and forgets it; the next visit starts at the menu.
    void exit();
    // A new screen of the current state, on this flow, which must outlive it.
    std::unique_ptr<ui::Screen> screen();
    // The flow moves on to `state`: the menu forgets the room, the join screen starts a new
    // code; the info line says what the screen expects.
    void go_to(SubState state);
    // The room server's messages of this frame, at most a batch, each moving the flow on as
    // it says; then the client is replaced if it has ended and its back-off is over.
    void read_messages(const Surface& screen);
    // At program end: what was sent last (leaving the room) gets a bounded time to reach the
    // server, then the client is destroyed.
    void shut_down() { session_.connection.shut_down(); }

    SubState state() const { return state_; }
    Session& session() { return session_; }
    // Handles one received frame's text as if the current client had delivered it.
    void handle_frame(std::string_view text, const Surface& screen);
    View view() const;

private:
    void to_menu();
    void handle_messages(const std::vector<protocol::Received>& batch, const Surface& screen);
    void handle_message(const protocol::Received& msg, const Surface& screen);

    Session session_;
    SubState state_ = STATE_MULTI_MENU;
};

}  // namespace korvel::multijoueur
