#include "multijoueur/multijoueur.hpp"

#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>

#include "multijoueur/shared_run.hpp"
#include "platform/draw.hpp"
#include "platform/text_case.hpp"
#include "protocol/messages.hpp"
#include "protocol/utf8.hpp"

namespace korvel::multijoueur {

namespace {

constexpr std::size_t CODE_MAX = 8;
// The marker is drawn in window coordinates: a relayed position beyond this is not one.
constexpr double COORD_LIMIT = 1.0e9;

// Texts from the room server are cut to what the screen can show before they reach a font:
// a code drawn at size 45 and an error drawn at size 26 across a 1280-pixel window.
constexpr std::size_t CODE_SHOWN = 32;
constexpr std::size_t ERROR_SHOWN = 64;

const char* const INFO_MENU = "1: Créer | 2: Rejoindre | ESC: Retour";
const char* const INFO_JOIN = "Tape le code puis Entrée (ESC pour retour)";

}  // namespace

Multiplayer::Multiplayer(const Clock& clock, const Resources& files, ui::TitleLook& look, ClientMaker maker)
    : clock_(&clock), files_(&files), look_(&look), connection_(clock, std::move(maker)) {}

namespace {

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

// Back to the multiplayer menu, the connection left as it is.
void Multiplayer::to_menu() {
    state_ = STATE_MULTI_MENU;
    room_code_.clear();
    player_id_.reset();
    typing_code_.clear();
    info_ = INFO_MENU;
}

void Multiplayer::create_room() {
    room_code_.clear();
    player_id_.reset();
    connection_.send(protocol::make_create());
    state_ = STATE_MULTI_WAIT;
    info_ = "Création de partie...";
}

void Multiplayer::join_room(const std::string& code) {
    room_code_.clear();
    player_id_.reset();
    connection_.send(protocol::make_join(code));
    state_ = STATE_MULTI_WAIT;
    info_ = "Connexion à la partie...";
}

void Multiplayer::type_key(const Event& event) {
    if (event.key == Key::Return) {
        join_room(typing_code_);
    } else if (event.key == Key::Backspace) {
        typing_code_.resize(utf8::without_last(typing_code_));
    } else if (event.key == Key::KeypadEnter) {
        // Only the main Return key confirms the code.
    } else {
        const std::string typed = upper_letters_and_digits(event.text);
        if (!typed.empty() && utf8::count(typing_code_) < CODE_MAX) typing_code_ += typed;
    }
}

void Multiplayer::handle_message(const protocol::Received& msg, const Surface& screen) {
    using protocol::MessageType;
    switch (msg.type) {
        case MessageType::created:
        case MessageType::joined:
            // A code that is not text shows no code lines.
            room_code_ = shown(msg.code.value_or(std::string{}), CODE_SHOWN);
            player_id_ = msg.player_id;
            info_ = msg.type == MessageType::created ? "Attente du 2e joueur..." : "Connecté. Démarrage...";
            break;
        case MessageType::peer_joined: info_ = "Joueur 2 connecté !"; break;
        case MessageType::start:
            _setup_multi_game(run_, screen, *files_);
            state_ = STATE_MULTI_GAME;
            info_.clear();
            break;
        case MessageType::peer_left:
            to_menu();
            info_ = "L'autre joueur est parti.";
            break;
        case MessageType::relay:
            if (msg.is_pos && run_.other) {
                auto& other = *run_.other;
                other.set_pos(screen_coordinate(msg.x).value_or(other.x()),
                              screen_coordinate(msg.y).value_or(other.y()));
            }
            break;
        case MessageType::net_error:
            to_menu();
            info_ = "Erreur réseau: " + shown(msg.message.value_or(std::string{}), ERROR_SHOWN);
            connection_.failed(info_);
            break;
        case MessageType::net_closed:
            // Read with its error, it tells the connection closed; read after the error has
            // been on screen, the error, which says why, stays.
            to_menu();
            info_ = connection_.closed_info();
            break;
        case MessageType::error:
        case MessageType::other: break;
    }
}

std::string_view name(SubState s) {
    switch (s) {
        case SubState::MultiMenu: return "multi_menu";
        case SubState::MultiJoin: return "multi_join";
        case SubState::MultiWait: return "multi_wait";
        case SubState::MultiGame: return "multi_game";
    }
    return "";
}

void Multiplayer::enter() {
    connection_.keep(true);
    to_menu();
}

void Multiplayer::exit() {
    try {
        connection_.send(protocol::make_leave());
    } catch (const std::exception&) {
        // Leaving must not fail: the room server notices a client that is gone.
    }
    room_code_.clear();
    player_id_.reset();
    typing_code_.clear();
    info_.clear();
    state_ = STATE_MULTI_MENU;
    run_.game.reset();
    run_.other.reset();
}

ui::Next Multiplayer::handle_event(const Event& event) {
    if (event.is_key_down(Key::Escape)) {
        exit();
        return ui::Next::to(ui::Next::Go::title);
    }
    // Only key-downs count here: a close request and a resize are ignored, not the shell's.
    if (event.type == Event::Type::KeyDown) handle_key(event);
    return ui::Next::stay();
}

ui::Next Multiplayer::end() {
    exit();
    return ui::Next::to(ui::Next::Go::end);
}

void Multiplayer::handle_key(const Event& event) {
    switch (state_) {
        case STATE_MULTI_MENU:
            if (event.key == Key::Digit1) {
                create_room();
            } else if (event.key == Key::Digit2) {
                typing_code_.clear();
                state_ = STATE_MULTI_JOIN;
                info_ = INFO_JOIN;
            }
            break;
        case STATE_MULTI_JOIN: type_key(event); break;
        case STATE_MULTI_WAIT:
        case STATE_MULTI_GAME: break;
    }
}

ui::Next Multiplayer::update(const Surface& screen, double dt, const FrameInput& input) {
    // Replacing the client waits for the end of the frame's messages, so the client stays put.
    if (connection_.client() != nullptr) handle_messages(connection_.poll(), screen);
    connection_.keep(false);
    if (state_ == STATE_MULTI_GAME) _update_multi_game(run_, screen, dt, input.held, connection_.client(), *clock_);
    return ui::Next::stay();
}

void Multiplayer::draw(Surface& screen) {
    const int cx = screen.width() / 2;
    const auto draw_text = [&](std::string_view text, int size, Point pos) {
        look_->draw_text(screen, text, size, WHITE, pos);
    };
    switch (state_) {
        case STATE_MULTI_MENU:
            blit(look_->background_image(), screen, {0, 0});
            draw_text("MULTIJOUEUR", 70, {cx, 140});
            draw_text("1 : Créer une partie", 35, {cx, 280});
            draw_text("2 : Rejoindre avec un code", 35, {cx, 330});
            draw_text(info_, 26, {cx, 440});
            break;
        case STATE_MULTI_JOIN:
            fill(screen, {18, 18, 18});
            draw_text("REJOINDRE", 70, {cx, 140});
            draw_text("Code : " + typing_code_, 45, {cx, 280});
            draw_text(info_, 26, {cx, 420});
            break;
        case STATE_MULTI_WAIT:
            fill(screen, {10, 10, 10});
            draw_text("EN ATTENTE...", 70, {cx, 140});
            if (!room_code_.empty()) {
                draw_text("Code : " + room_code_, 45, {cx, 260});
                draw_text("Partage ce code à ton ami", 28, {cx, 340});
            }
            draw_text(info_, 26, {cx, 440});
            break;
        case STATE_MULTI_GAME: _draw_multi_game(run_, screen); break;
    }
}

void Multiplayer::handle_messages(const std::vector<protocol::Received>& batch, const Surface& screen) {
    for (const auto& msg : batch) handle_message(msg, screen);
    // This frame draws the error line, if one came: from now on the player has seen it.
    connection_.shown();
}

void Multiplayer::handle_frame(std::string_view text, const Surface& screen) {
    handle_messages({protocol::read_received_text(text)}, screen);
}

View Multiplayer::view() const {
    View v{};
    v.state = state_;
    v.room_code = room_code_;
    v.player_id = player_id_ ? protocol::to_text(*player_id_) : std::string{};
    v.typing_code = typing_code_;
    v.info = info_;
    v.has_game = run_.game != nullptr;
    v.has_other = run_.other.has_value();
    if (run_.other) {
        v.other_x = run_.other->rx;
        v.other_y = run_.other->ry;
        v.other_tx = run_.other->tx;
        v.other_ty = run_.other->ty;
    }
    v.last_send = run_.last_send;
    if (run_.game) {
        v.camera_x = run_.game->camera_x();
        v.camera_y = run_.game->camera_y();
    }
    v.retry_in = connection_.retry_in();
    return v;
}

}  // namespace korvel::multijoueur
