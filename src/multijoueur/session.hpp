// What the multiplayer screens share: the connection to the room server (with its back-off),
// the room as the server told it (its code, this player's id), the code being typed on the
// join screen, the info line under each screen, the shared run and what a screen needs to
// draw and pace itself (the look, the clock, the game's files).
//
// The multiplayer flow (Multiplayer) owns one for the whole run of the program, so that it
// outlives every visit to its screens; the screens change it by the player's keys, the flow
// by the server's messages.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "multijoueur/connection.hpp"
#include "multijoueur/shared_run.hpp"
#include "platform/clock.hpp"
#include "platform/paths.hpp"
#include "protocol/json_text.hpp"
#include "ui/look.hpp"

namespace korvel::multijoueur {

struct Session {
    // `time` (which paces the attempts and the position sends), `game_files` (the shared
    // run's map) and `menus_look` must outlive the session.
    Session(const Clock& time, const Resources& game_files, ui::Look& menus_look, ClientMaker maker)
        : clock(&time), files(&game_files), look(&menus_look), connection(time, std::move(maker)) {}

    // Asks the room server for a new room, or to join the room of `code`; the room known so
    // far is forgotten.
    void create_room();
    void join_room(const std::string& code);
    // The room is forgotten and the info line cleared.
    void forget_room();

    const Clock* clock;
    const Resources* files;
    ui::Look* look;
    Connection connection;
    std::string room_code;
    std::optional<protocol::Json> player_id;
    std::string typing_code;
    std::string info;
    SharedRun run;
};

}  // namespace korvel::multijoueur
