#include "multijoueur/multijoueur.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>

#include "multijoueur/net_client.hpp"
#include "multijoueur/shared_run.hpp"
#include "platform/clock.hpp"
#include "platform/draw.hpp"
#include "platform/text_case.hpp"
#include "protocol/messages.hpp"
#include "protocol/utf8.hpp"

#ifndef KORVEL_SERVER_URL
#error "KORVEL_SERVER_URL must name the room server"
#endif

namespace korvel::multijoueur {

namespace {

const std::string SERVER_URL = KORVEL_SERVER_URL;
constexpr std::size_t CODE_MAX = 8;
// The marker is drawn in window coordinates: a relayed position beyond this is not one.
constexpr double COORD_LIMIT = 1.0e9;

// A failed attempt is followed by the next one after this long, doubled at each failure in a
// row up to the most; a connection that opened starts the count again.
constexpr std::uint64_t RETRY_FIRST_MS = 500;
constexpr std::uint64_t RETRY_MOST_MS = 8000;
// Texts from the room server are cut to what the screen can show before they reach a font:
// a code drawn at size 45 and an error drawn at size 26 across a 1280-pixel window.
constexpr std::size_t CODE_SHOWN = 32;
constexpr std::size_t ERROR_SHOWN = 64;

const char* const INFO_MENU = "1: Créer | 2: Rejoindre | ESC: Retour";
const char* const INFO_JOIN = "Tape le code puis Entrée (ESC pour retour)";

struct ModuleState {
    // The one client. When its connection ends it is replaced by a new client that starts
    // once `start_at` has come; sends meanwhile wait in the new client's queue.
    std::unique_ptr<NetClient> net;
    std::optional<std::uint64_t> start_at;
    std::uint64_t retry_ms = RETRY_FIRST_MS;
    SubState state = STATE_MULTI_MENU;
    std::string room_code;
    std::optional<protocol::Json> player_id;
    std::string typing_code;
    std::string info;
    SharedRun run;
};

ModuleState& st() {
    static ModuleState s;
    return s;
}

struct ClientFactory {
    std::function<std::unique_ptr<NetClient>()> make;
    bool start = true;
};
ClientFactory& client_factory() {
    static ClientFactory f;
    return f;
}

std::unique_ptr<NetClient> make_client() {
    if (client_factory().make) return client_factory().make();
    return std::make_unique<NetClient>(SERVER_URL);
}

// At most one client exists and at most one attempt is in flight: a client is replaced only
// once its connection has ended (net_closed queued, its thread finishing), and the new one
// starts a back-off after the end. `entering`: the player comes back to the mode, and what
// the ended client still holds is not read; otherwise it is read to its net_closed first.
void _keep_connection(bool entering) {
    auto& s = st();
    const std::uint64_t now = ticks_ms();
    if (!s.net) {
        s.net = make_client();
        s.start_at = now;
    } else if (s.net->ended() && (entering || !s.net->has_incoming())) {
        if (s.net->was_open()) s.retry_ms = RETRY_FIRST_MS;
        s.net.reset();  // its thread has ended: this joins it at once
        s.net = make_client();
        s.start_at = now + s.retry_ms;
        s.retry_ms = std::min(s.retry_ms * 2, RETRY_MOST_MS);
    }
    if (s.start_at && now >= *s.start_at) {
        s.start_at.reset();
        if (client_factory().start) s.net->start();
    }
}

// The first `max` characters of a valid UTF-8 text, with "…" when some were cut.
std::string shown(const std::string& text, std::size_t max) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); i += utf8::step(text, i)) {
        if (chars++ == max) return text.substr(0, i) + "…";
    }
    return text;
}

// Back to the multiplayer menu, the connection left as it is.
void _to_menu() {
    auto& s = st();
    s.state = STATE_MULTI_MENU;
    s.room_code.clear();
    s.player_id.reset();
    s.typing_code.clear();
    s.info = INFO_MENU;
}

void _create_room() {
    auto& s = st();
    s.room_code.clear();
    s.player_id.reset();
    if (s.net) s.net->send(protocol::make_create());
    s.state = STATE_MULTI_WAIT;
    s.info = "Création de partie...";
}

void _join_room(const std::string& code) {
    auto& s = st();
    s.room_code.clear();
    s.player_id.reset();
    if (s.net) s.net->send(protocol::make_join(code));
    s.state = STATE_MULTI_WAIT;
    s.info = "Connexion à la partie...";
}

void type_key(const Event& event) {
    auto& s = st();
    if (event.key == Key::Return) {
        _join_room(s.typing_code);
    } else if (event.key == Key::Backspace) {
        s.typing_code.resize(utf8::without_last(s.typing_code));
    } else if (event.key == Key::KeypadEnter) {
        // Only the main Return key confirms the code.
    } else {
        const std::string typed = upper_letters_and_digits(event.text);
        if (!typed.empty() && utf8::count(s.typing_code) < CODE_MAX) s.typing_code += typed;
    }
}

std::optional<double> screen_coordinate(const std::optional<double>& v) {
    if (v && std::isfinite(*v) && std::fabs(*v) <= COORD_LIMIT) return v;
    return std::nullopt;
}

void _handle_message(const protocol::Received& msg, Surface& screen) {
    using protocol::MessageType;
    auto& s = st();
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
            _setup_multi_game(s.run, screen);
            s.state = STATE_MULTI_GAME;
            s.info.clear();
            break;
        case MessageType::peer_left:
            _to_menu();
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
            _to_menu();
            s.info = "Erreur réseau: " + shown(msg.message.value_or(std::string{}), ERROR_SHOWN);
            break;
        case MessageType::net_closed:
            _to_menu();
            s.info = "Connexion réseau fermée.";
            break;
        case MessageType::error:
        case MessageType::other: break;
    }
}

void _handle_network_messages(Surface& screen) {
    auto& s = st();
    if (!s.net) return;
    // Replacing the client waits for the end of the frame's messages, so s.net stays put.
    for (const auto& msg : s.net->poll()) _handle_message(msg, screen);
}

}  // namespace

std::string_view name(SubState s) {
    switch (s) {
        case SubState::MultiMenu: return "multi_menu";
        case SubState::MultiJoin: return "multi_join";
        case SubState::MultiWait: return "multi_wait";
        case SubState::MultiGame: return "multi_game";
    }
    return "";
}

void enter() {
    _keep_connection(true);
    _to_menu();
}

void exit() {
    auto& s = st();
    if (s.net) {
        try {
            s.net->send(protocol::make_leave());
        } catch (const std::exception&) {
            // Leaving must not fail: the room server notices a client that is gone.
        }
    }
    s.room_code.clear();
    s.player_id.reset();
    s.typing_code.clear();
    s.info.clear();
    s.state = STATE_MULTI_MENU;
    s.run.game.reset();
    s.run.other.reset();
}

void handle_event(const Event& event) {
    if (event.type != Event::Type::KeyDown) return;
    auto& s = st();
    switch (s.state) {
        case STATE_MULTI_MENU:
            if (event.key == Key::Digit1) {
                _create_room();
            } else if (event.key == Key::Digit2) {
                s.typing_code.clear();
                s.state = STATE_MULTI_JOIN;
                s.info = INFO_JOIN;
            }
            break;
        case STATE_MULTI_JOIN: type_key(event); break;
        case STATE_MULTI_WAIT:
        case STATE_MULTI_GAME: break;
    }
}

void update(Surface& screen, double dt) { update(screen, dt, held_keys()); }

void update(Surface& screen, double dt, const HeldKeys& held) {
    _handle_network_messages(screen);
    _keep_connection(false);
    auto& s = st();
    if (s.state == STATE_MULTI_GAME) _update_multi_game(s.run, screen, dt, held, s.net.get());
}

void draw(Surface& screen, const Surface& background_image, const DrawTextFn& draw_text) {
    auto& s = st();
    const int cx = screen.width() / 2;
    switch (s.state) {
        case STATE_MULTI_MENU:
            blit(background_image, screen, {0, 0});
            draw_text("MULTIJOUEUR", 70, WHITE, {cx, 140});
            draw_text("1 : Créer une partie", 35, WHITE, {cx, 280});
            draw_text("2 : Rejoindre avec un code", 35, WHITE, {cx, 330});
            draw_text(s.info, 26, WHITE, {cx, 440});
            break;
        case STATE_MULTI_JOIN:
            fill(screen, {18, 18, 18});
            draw_text("REJOINDRE", 70, WHITE, {cx, 140});
            draw_text("Code : " + s.typing_code, 45, WHITE, {cx, 280});
            draw_text(s.info, 26, WHITE, {cx, 420});
            break;
        case STATE_MULTI_WAIT:
            fill(screen, {10, 10, 10});
            draw_text("EN ATTENTE...", 70, WHITE, {cx, 140});
            if (!s.room_code.empty()) {
                draw_text("Code : " + s.room_code, 45, WHITE, {cx, 260});
                draw_text("Partage ce code à ton ami", 28, WHITE, {cx, 340});
            }
            draw_text(s.info, 26, WHITE, {cx, 440});
            break;
        case STATE_MULTI_GAME: _draw_multi_game(s.run, screen); break;
    }
}

void shut_down() {
    auto& s = st();
    // What the player did last (leaving the room) reaches the server before the connection
    // is dropped; a server that does not take it within the limit is dropped all the same.
    if (s.net) s.net->flush(std::chrono::milliseconds(500));
    s.net.reset();
    s.start_at.reset();
}

namespace testing {

void reset() { st() = ModuleState{}; }

void set_client_factory(std::function<std::unique_ptr<NetClient>()> factory, bool start_clients) {
    client_factory() = {std::move(factory), start_clients};
}

void handle_frame(std::string_view text, Surface& screen) {
    _handle_message(protocol::read_received_text(text), screen);
}

View view() {
    const auto& s = st();
    View v{};
    v.state = s.state;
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
    v.net = s.net.get();
    if (s.start_at) v.retry_in = static_cast<double>(*s.start_at - std::min(*s.start_at, ticks_ms())) / 1000.0;
    return v;
}

}  // namespace testing

}  // namespace korvel::multijoueur
