/*
 * Each room request first forgets the room code and player id, so they hold only what the server's
 * next reply gives, and sets the info line shown while waiting.
 */
#include "multijoueur/session.hpp"

#include "protocol/messages.hpp"

namespace korvel::multijoueur {

void Session::create_room() {
    room_code.clear();
    player_id.reset();
    connection.send(protocol::make_create());
    info = "Création de partie...";
}

void Session::join_room(const std::string& code) {
    room_code.clear();
    player_id.reset();
    connection.send(protocol::make_join(code));
    info = "Connexion à la partie...";
}

void Session::forget_room() {
    room_code.clear();
    player_id.reset();
    info.clear();
}

}  // namespace korvel::multijoueur
