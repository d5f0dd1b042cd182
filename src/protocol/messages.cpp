/*
 * Builds and reads the room messages. Builders make ordered objects whose first key is "type".
 * Readers get a value from parse_json, which screens the raw text for NUL bytes and nesting depth
 * before nlohmann parses it without exceptions. The readers then sort it by its "type" text and
 * take fields through helpers that return nullopt when a field is missing or of the wrong kind.
 * The two-argument read_request_text first tries read_relay's one-pass rewrite. It falls back to
 * the tree reader only when that answers `other`, and then writes the peer's message itself with
 * to_text.
 */
#include "protocol/messages.hpp"

#include <cmath>
#include <utility>

#include "protocol/json_canon.hpp"

namespace korvel::protocol {
namespace {

// Setting "type" first on an empty ordered object makes it the first key in the written text.
Json typed(std::string_view type) {
    Json m = Json::object();
    m["type"] = type;
    return m;
}

// The "type" text of an object, or nothing.
std::optional<std::string_view> type_of(const Json& value) {
    // A non-object, a missing "type" or a "type" that is not text all give nullopt, which the
    // readers leave as other or invalid.
    if (!value.is_object()) return std::nullopt;
    const auto it = value.find("type");
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return std::string_view(it->get_ref<const std::string&>());
}

std::optional<std::string> text_field(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<double> finite_number(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    // Integer kinds are read as doubles too; a non-finite result counts as absent.
    const double v = it->get<double>();
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

void read_payload(const Json& message, Received& out) {
    const auto it = message.find("payload");
    // Absent, null, false, 0, "", [] and {} all count as an empty payload; so does anything else
    // that is not an object, since nothing in it can be read.
    if (it == message.end() || !it->is_object()) return;
    // "kind" must be the text "pos". x and y are read separately, so either one may be present
    // without the other.
    const auto kind = text_field(*it, "kind");
    if (!kind || *kind != "pos") return;
    out.is_pos = true;
    out.x = finite_number(*it, "x");
    out.y = finite_number(*it, "y");
}

// Any unknown string maps to `other`, and so do the request types such as "create".
MessageType received_type(std::string_view t) {
    if (t == "created") return MessageType::created;
    if (t == "joined") return MessageType::joined;
    if (t == "peer_joined") return MessageType::peer_joined;
    if (t == "start") return MessageType::start;
    if (t == "peer_left") return MessageType::peer_left;
    if (t == "relay") return MessageType::relay;
    if (t == "net_error") return MessageType::net_error;
    if (t == "net_closed") return MessageType::net_closed;
    if (t == "error") return MessageType::error;
    return MessageType::other;
}

// True when arrays and objects nest deeper than MAX_NESTING anywhere in the text. Checked on
// the raw text, before the parser or any recursive walk (copy, dump, compare) sees the value,
// so a hostile peer cannot make either side recurse deeply. Brackets inside strings do not
// count; an escaped quote does not end a string.
bool nested_too_deep(std::string_view text, int max_nesting) {
    // Example: in {"a": "[\"{"} the backslash sets `escaped`, so the quote after it does not end
    // the string, and neither bracket inside the string counts; the depth reaches only 1. Only
    // opening brackets are compared with the bound, so a surplus of closing brackets does not fail
    // this check.
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"')
            in_string = true;
        else if (c == '[' || c == '{') {
            // With max_nesting 32, the 33rd unclosed bracket returns true at once, without
            // scanning the rest of the text.
            if (++depth > max_nesting) return true;
        } else if (c == ']' || c == '}')
            --depth;
    }
    return false;
}

Json with_code_and_id(std::string_view type, std::string_view code, std::int64_t player_id) {
    Json m = typed(type);
    m["code"] = code;
    m["player_id"] = player_id;
    return m;
}

}  // namespace

std::optional<Json> parse_json(std::string_view text, int max_nesting) {
    // nlohmann's reader takes a NUL byte for the end of its input, so "{...}\0anything" would
    // read as the object alone. JSON text never holds a raw NUL (in a string it is \u0000).
    if (text.find('\0') != std::string_view::npos || nested_too_deep(text, max_nesting)) return std::nullopt;
    // With exceptions off, text that does not parse gives a discarded value instead of throwing,
    // and the next line tests for it.
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

Json make_create() { return typed("create"); }

Json make_join(std::string_view code) {
    Json m = typed("join");
    m["code"] = code;
    return m;
}

Json make_leave() { return typed("leave"); }

Json make_relay(std::int64_t x, std::int64_t y) {
    Json payload = Json::object();
    payload["kind"] = "pos";
    payload["x"] = x;
    payload["y"] = y;
    Json m = typed("relay");
    m["payload"] = std::move(payload);
    return m;
}

Received read_received(const Json& value) {
    Received out;
    const auto type = type_of(value);
    if (!type) return out;
    out.type = received_type(*type);
    switch (out.type) {
        case MessageType::created:
        case MessageType::joined: {
            out.code = text_field(value, "code");
            const auto it = value.find("player_id");
            // player_id is copied as whatever JSON kind it has; when absent it stays null.
            if (it != value.end()) out.player_id = *it;
            break;
        }
        case MessageType::relay: read_payload(value, out); break;
        case MessageType::net_error:
        case MessageType::error: out.message = text_field(value, "message"); break;
        default: break;
    }
    return out;
}

Received read_received_text(std::string_view text) {
    const auto value = parse_json(text);
    // Text that does not parse reads the same as a server "error" whose message is
    // bad_json_from_server.
    if (!value) return bad_json_event();
    return read_received(*value);
}

Received net_error_event(std::string message) {
    Received r;
    r.type = MessageType::net_error;
    r.message = std::move(message);
    return r;
}

Received net_closed_event() {
    Received r;
    r.type = MessageType::net_closed;
    return r;
}

Received bad_json_event() {
    Received r;
    r.type = MessageType::error;
    r.message = "bad_json_from_server";
    return r;
}

Request read_request(Json value) {
    Request out;
    const auto type = type_of(value);
    if (!type) return out;
    if (*type == "create") {
        out.type = RequestType::create;
    } else if (*type == "leave") {
        out.type = RequestType::leave;
    } else if (*type == "join") {
        // A join whose "code" is missing or is not text keeps the default type, invalid.
        if (auto code = text_field(value, "code")) {
            out.type = RequestType::join;
            out.code = std::move(*code);
        }
    } else if (*type == "relay") {
        out.type = RequestType::relay;
        const auto it = value.find("payload");
        // The payload is moved out of `value`, which was taken by value; when it is absent,
        // `payload` stays null.
        if (it != value.end()) out.payload = std::move(*it);
    }
    return out;
}

Request read_request_text(std::string_view text) {
    auto value = parse_json(text);  // not const: the payload is moved out of it
    if (!value) return {};
    return read_request(std::move(*value));
}

Request read_request_text(std::string_view text, std::string& relayed) {
    // The one-pass path. `relay` has already written the peer's message, and `invalid` matches
    // what the tree reader would refuse, so neither case parses the text again.
    switch (read_relay(text, relayed)) {
        case RelayRead::relay: {
            Request r;
            r.type = RequestType::relay;
            r.relayed = true;
            return r;
        }
        case RelayRead::invalid: return {};
        case RelayRead::other: break;
    }
    // For `other`, the tree reader decides. A relay it still finds has its peer message written
    // from the payload, and std::exchange leaves `payload` null, as `relayed` requires.
    Request r = read_request_text(text);
    if (r.type == RequestType::relay) {
        relayed = to_text(make_relayed(std::exchange(r.payload, nullptr)));
        r.relayed = true;
    }
    return r;
}

bool is_value_text(std::string_view text) {
    // These are the same NUL and depth screens as parse_json; accept then checks the syntax
    // without building a value.
    return text.find('\0') == std::string_view::npos && !nested_too_deep(text, MAX_NESTING) &&
           Json::accept(text.begin(), text.end());
}

Json make_created(std::string_view code, std::int64_t player_id) {
    return with_code_and_id("created", code, player_id);
}

Json make_joined(std::string_view code, std::int64_t player_id) { return with_code_and_id("joined", code, player_id); }

Json make_peer_joined() { return typed("peer_joined"); }
Json make_start() { return typed("start"); }
Json make_peer_left() { return typed("peer_left"); }

Json make_relayed(Json payload) {
    Json m = typed("relay");
    m["payload"] = std::move(payload);
    return m;
}

Json make_error(std::string_view message) {
    Json m = typed("error");
    m["message"] = message;
    return m;
}

}  // namespace korvel::protocol
