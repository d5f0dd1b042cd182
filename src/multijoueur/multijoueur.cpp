#include "multijoueur/multijoueur.hpp"

#include <cmath>
#include <exception>
#include <optional>
#include <utility>

#include "multijoueur/multi_screen.hpp"
#include "protocol/messages.hpp"
#include "protocol/utf8.hpp"

namespace korvel::multijoueur {

namespace {

// The marker is drawn in window coordinates: a relayed position beyond this is not one.
constexpr double COORD_LIMIT = 1.0e9;

// Texts from the room server are cut to what the screen can show before they reach a font:
// a code drawn at size 45 and an error drawn at size 26 across a 1280-pixel window.
constexpr std::size_t CODE_SHOWN = 32;
constexpr std::size_t ERROR_SHOWN = 64;

// The first `max` characters of a valid UTF-8 text, with "…" when some were cut.
std::string shown(const std::string& text, std::size_t max) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); i += utf8::step(text, i)) {
        if (chars++ == max) return text.substr(0, i) + "…";
    }
    return text;
}

std::optional<double> screen_coordinate(const std::optional<double>& v) {
    if (v && std::isfinite(*v) && std::fabs(*v) <= COORD_LIMIT) return v;
    return std::nullopt;
}

}  // namespace

Multiplayer::Multiplayer(const Clock& clock, const Resources& files, ui::Look& look, ClientMaker maker)
    : session_(clock, files, look, std::move(maker)) {}

std::string_view name(SubState s) {
    switch (s) {
        case SubState::MultiMenu: return "multi_menu";
        case SubState::MultiJoin: return "multi_join";
        case SubState::MultiWait: return "multi_wait";
        case SubState::MultiGame: return "multi_game";
    }
    return "";
}

std::unique_ptr<ui::Screen> Multiplayer::screen() { return MultiScreen::make(*this, state_); }

void Multiplayer::go_to(SubState state) {
    state_ = state;
    if (state == STATE_MULTI_MENU) {
        session_.room_code.clear();
        session_.player_id.reset();
        session_.info = "1: Créer | 2: Rejoindre | ESC: Retour";
    } else if (state == STATE_MULTI_JOIN) {
        session_.typing_code.clear();
        session_.info = "Tape le code puis Entrée (ESC pour retour)";
    }
}

// Back to the multiplayer menu, the connection left as it is.
void Multiplayer::to_menu() {
    session_.typing_code.clear();
    go_to(STATE_MULTI_MENU);
}

void Multiplayer::handle_message(const protocol::Received& msg, const Surface& screen) {
    using protocol::MessageType;
    Session& s = session_;
    switch (msg.type) {
        case MessageType::created:
        case MessageType::joined:
            // A code that is not text shows no code lines.
            s.room_code = shown(msg.code.value_or(std::string{}), CODE_SHOWN);
            s.player_id = msg.player_id;
            s.info = msg.type == MessageType::created ? "Attente du 2e joueur..." : "Connecté. Démarrage...";
            break;
        case MessageType::peer_joined: s.info = "Joueur 2 connecté !"; break;
        case MessageType::start:
            _setup_multi_game(s.run, screen, *s.files);
            state_ = STATE_MULTI_GAME;
            s.info.clear();
            break;
        case MessageType::peer_left:
            to_menu();
            s.info = "L'autre joueur est parti.";
            break;
        case MessageType::relay:
            if (msg.is_pos && s.run.other) {
                auto& other = *s.run.other;
                other.set_pos(screen_coordinate(msg.x).value_or(other.x()),
                              screen_coordinate(msg.y).value_or(other.y()));
            }
            break;
        case MessageType::net_error:
            to_menu();
            s.info = "Erreur réseau: " + shown(msg.message.value_or(std::string{}), ERROR_SHOWN);
            s.connection.failed(s.info);
            break;
        case MessageType::net_closed:
            // Read with its error, it tells the connection closed; read after the error has
            // been on screen, the error, which says why, stays.
            to_menu();
            s.info = s.connection.closed_info();
            break;
        case MessageType::error:
        case MessageType::other: break;
    }
}

void Multiplayer::enter() {
    session_.connection.keep(true);
    to_menu();
}

void Multiplayer::exit() {
    try {
        session_.connection.send(protocol::make_leave());
    } catch (const std::exception&) {
        // Leaving must not fail: the room server notices a client that is gone.
    }
    session_.forget_room();
    session_.typing_code.clear();
    // The menu is shown again by the next visit (enter), which writes its info line.
    state_ = STATE_MULTI_MENU;
    session_.run.game.reset();
    session_.run.other.reset();
}

void Multiplayer::read_messages(const Surface& screen) {
    // Replacing the client waits for the end of the frame's messages, so the client stays put.
    Connection& connection = session_.connection;
    if (connection.client() != nullptr) handle_messages(connection.poll(), screen);
    connection.keep(false);
}

void Multiplayer::handle_messages(const std::vector<protocol::Received>& batch, const Surface& screen) {
    for (const auto& msg : batch) handle_message(msg, screen);
    // This frame draws the error line, if one came: from now on the player has seen it.
    session_.connection.shown();
}

void Multiplayer::handle_frame(std::string_view text, const Surface& screen) {
    handle_messages({protocol::read_received_text(text)}, screen);
}

View Multiplayer::view() const {
    const Session& s = session_;
    View v{};
    v.state = state_;
    v.room_code = s.room_code;
    v.player_id = s.player_id ? protocol::to_text(*s.player_id) : std::string{};
    v.typing_code = s.typing_code;
    v.info = s.info;
    v.has_game = s.run.game != nullptr;
    v.has_other = s.run.other.has_value();
    if (s.run.other) {
        v.other_x = s.run.other->rx;
        v.other_y = s.run.other->ry;
        v.other_tx = s.run.other->tx;
        v.other_ty = s.run.other->ty;
    }
    v.last_send = s.run.last_send;
    if (s.run.game) {
        v.camera_x = s.run.game->camera_x();
        v.camera_y = s.run.game->camera_y();
    }
    v.retry_in = s.connection.retry_in();
    return v;
}

}  // namespace korvel::multijoueur
