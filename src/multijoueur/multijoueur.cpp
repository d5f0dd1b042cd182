#include "multijoueur/multijoueur.hpp"

#include <cmath>
#include <exception>
#include <optional>
#include <utility>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "multijoueur/net_client.hpp"
#include "multijoueur/shared_run.hpp"
#include "platform/draw.hpp"
#include "protocol/messages.hpp"

#ifndef KORVEL_SERVER_URL
#error "KORVEL_SERVER_URL must name the room server"
#endif

namespace korvel::multijoueur {

namespace {

const std::string SERVER_URL = KORVEL_SERVER_URL;
constexpr std::size_t CODE_MAX = 8;
// The marker is drawn in window coordinates: a relayed position beyond this is not one.
constexpr double COORD_LIMIT = 1.0e9;

const char* const INFO_MENU = "1: Créer | 2: Rejoindre | ESC: Retour";
const char* const INFO_JOIN = "Tape le code puis Entrée (ESC pour retour)";

struct ModuleState {
    std::shared_ptr<NetClient> net;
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

std::function<std::shared_ptr<NetClient>()>& client_factory() {
    static std::function<std::shared_ptr<NetClient>()> f;
    return f;
}

std::shared_ptr<NetClient> make_client() {
    if (client_factory()) return client_factory()();
    auto client = std::make_shared<NetClient>(SERVER_URL);
    client->start();
    return client;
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

std::size_t code_points(const std::string& utf8) {
    std::size_t n = 0;
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0u) != 0x80u) ++n;
    return n;
}

void erase_last_code_point(std::string& utf8) {
    while (!utf8.empty()) {
        const auto c = static_cast<unsigned char>(utf8.back());
        utf8.pop_back();
        if ((c & 0xC0u) != 0x80u) break;
    }
}

// The key's text upper-cased with full case mapping (ß → SS); empty when anything in it
// is not a letter or a digit.
std::string code_characters(const std::string& text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    u.toUpper(icu::Locale::getRoot());
    if (u.isEmpty()) return {};
    for (int32_t i = 0; i < u.length();) {
        const UChar32 c = u.char32At(i);
        if (!u_isalpha(c) && !u_isdigit(c)) return {};
        i = u.moveIndex32(i, 1);
    }
    std::string out;
    u.toUTF8String(out);
    return out;
}

void type_key(const Event& event) {
    auto& s = st();
    if (event.key == Key::Return) {
        _join_room(s.typing_code);
    } else if (event.key == Key::Backspace) {
        erase_last_code_point(s.typing_code);
    } else if (event.key == Key::KeypadEnter) {
        // Only the main Return key confirms the code.
    } else {
        const std::string typed = code_characters(event.text);
        if (!typed.empty() && code_points(s.typing_code) < CODE_MAX) s.typing_code += typed;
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
            s.room_code = msg.code.value_or(std::string{});
            s.player_id = msg.player_id;
            s.info = msg.type == MessageType::created ? "Attente du 2e joueur..." : "Connecté. Démarrage...";
            break;
        case MessageType::peer_joined:
            s.info = "Joueur 2 connecté !";
            break;
        case MessageType::start:
            _setup_multi_game(s.run, screen);
            s.state = STATE_MULTI_GAME;
            s.info.clear();
            break;
        case MessageType::peer_left:
            enter();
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
            enter();
            s.info = "Erreur réseau: " + msg.message.value_or(std::string{});
            break;
        case MessageType::net_closed:
            enter();
            s.info = "Connexion réseau fermée.";
            break;
        case MessageType::error:
        case MessageType::other:
            break;
    }
}

void _handle_network_messages(Surface& screen) {
    auto& s = st();
    if (!s.net) return;
    // Keep the client this batch came from: a message may replace s.net.
    const std::shared_ptr<NetClient> from = s.net;
    for (const auto& value : from->poll()) _handle_message(protocol::read_received(value), screen);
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
    auto& s = st();
    if (!s.net || !s.net->connected()) s.net = make_client();
    s.state = STATE_MULTI_MENU;
    s.room_code.clear();
    s.player_id.reset();
    s.typing_code.clear();
    s.info = INFO_MENU;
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
        case STATE_MULTI_JOIN:
            type_key(event);
            break;
        case STATE_MULTI_WAIT:
        case STATE_MULTI_GAME:
            break;
    }
}

void update(Surface& screen, double dt) {
    _handle_network_messages(screen);
    auto& s = st();
    if (s.state == STATE_MULTI_GAME) _update_multi_game(s.run, screen, dt, s.net.get());
}

void draw(Surface& screen, const Surface& background_image, const DrawTextFn& draw_text) {
    auto& s = st();
    const int cx = screen.width() / 2;
    switch (s.state) {
        case STATE_MULTI_MENU:
            blit(background_image, screen, {0, 0});
            draw_text("MULTIJOUEUR", 70, kWhite, {cx, 140});
            draw_text("1 : Créer une partie", 35, kWhite, {cx, 280});
            draw_text("2 : Rejoindre avec un code", 35, kWhite, {cx, 330});
            draw_text(s.info, 26, kWhite, {cx, 440});
            break;
        case STATE_MULTI_JOIN:
            fill(screen, {18, 18, 18});
            draw_text("REJOINDRE", 70, kWhite, {cx, 140});
            draw_text("Code : " + s.typing_code, 45, kWhite, {cx, 280});
            draw_text(s.info, 26, kWhite, {cx, 420});
            break;
        case STATE_MULTI_WAIT:
            fill(screen, {10, 10, 10});
            draw_text("EN ATTENTE...", 70, kWhite, {cx, 140});
            if (!s.room_code.empty()) {
                draw_text("Code : " + s.room_code, 45, kWhite, {cx, 260});
                draw_text("Partage ce code à ton ami", 28, kWhite, {cx, 340});
            }
            draw_text(s.info, 26, kWhite, {cx, 440});
            break;
        case STATE_MULTI_GAME:
            _draw_multi_game(s.run, screen);
            break;
    }
}

namespace testing {

void reset() { st() = ModuleState{}; }

void set_client_factory(std::function<std::shared_ptr<NetClient>()> factory) {
    client_factory() = std::move(factory);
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
    v.net = s.net;
    return v;
}

}  // namespace testing

}  // namespace korvel::multijoueur
