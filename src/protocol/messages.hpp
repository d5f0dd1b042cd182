// The room messages in both directions: builders for what the game sends, and a typed reading
// of received values made once at the boundary, so that neither the game nor the room server
// digs into raw JSON or compares type strings elsewhere.
//
// Received data is untrusted: every reader here accepts a JSON value of any kind and never
// throws. Whatever does not have the expected form reads as `other` (game side) or `invalid`
// (server side), or leaves the optional field empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/json_text.hpp"

namespace korvel::protocol {

// Received text whose arrays and objects nest deeper than this is not read at all: it counts
// as invalid JSON on both sides. Real messages nest two levels.
inline constexpr int MAX_NESTING = 32;

// The reader both sides use: strict JSON, nothing nested deeper than `max_nesting` (checked on
// the raw text first, so that no deep recursion ever starts), nullopt for anything else.
std::optional<Json> parse_json(std::string_view text, int max_nesting = MAX_NESTING);

// ---- Sent by the game (keys in the order they are written) ----
Json make_create();                               // {"type": "create"}
Json make_join(std::string_view code);            // {"type": "join", "code": ...}
Json make_leave();                                // {"type": "leave"}
Json make_relay(std::int64_t x, std::int64_t y);  // {"type": "relay", "payload": {"kind": "pos", "x": .., "y": ..}}

// ---- Read by the game ----
enum class MessageType { created, joined, peer_joined, start, peer_left, relay, net_error, net_closed, error, other };

struct Received {
    MessageType type = MessageType::other;
    // created / joined: "code" when it is text; "player_id" as received (null when absent).
    std::optional<std::string> code;
    Json player_id;
    // relay: true when the payload is an object whose "kind" is "pos"; x and y are present only
    // when the payload holds them as finite numbers. Any other payload (absent, null, false, 0,
    // "", [], {}, a non-object, another kind) leaves is_pos false.
    bool is_pos = false;
    std::optional<double> x;
    std::optional<double> y;
    // net_error / error: "message" when it is text.
    std::optional<std::string> message;

    bool operator==(const Received&) const = default;
};

Received read_received(const Json& value);
// Parses one frame's text; text that is not valid JSON reads as the local "error" message.
Received read_received_text(std::string_view text);

// The local messages the network client queues itself, made typed: they never travel, so
// they are never written as JSON. A message from the room server that bears one of their
// types reads the same as the local one.
Received net_error_event(std::string message);  // "net_error" with the failure's text
Received net_closed_event();                    // "net_closed"
Received bad_json_event();                      // "error" with "bad_json_from_server"

// ---- Read by the room server ----
enum class RequestType { create, join, leave, relay, invalid };

struct Request {
    RequestType type = RequestType::invalid;
    std::string code;  // join: the code (a join whose "code" is not text is invalid)
    Json payload;      // relay: the payload as received, null when absent
    // relay: the message for the peer was written by the reader (below) and `payload` is null.
    bool relayed = false;
};

Request read_request(Json value);
// True when the text is exactly one JSON value (white space around it allowed) in valid UTF-8,
// within the same nesting bound as a message. Checked without building the value.
bool is_value_text(std::string_view text);
// Parses one frame's text (invalid JSON or invalid UTF-8 reads as invalid).
Request read_request_text(std::string_view text);
// The same reading, except that a relay's payload is not kept as a value: the message its peer
// receives, {"type": "relay", "payload": ...}, is written into `relayed` instead, without a
// JSON tree in the usual case (json_canon.hpp). The room server's hot path.
Request read_request_text(std::string_view text, std::string& relayed);

// ---- Sent by the room server ----
Json make_created(std::string_view code, std::int64_t player_id);
Json make_joined(std::string_view code, std::int64_t player_id);
Json make_peer_joined();
Json make_start();
Json make_peer_left();
Json make_relayed(Json payload);  // {"type": "relay", "payload": <payload>}
Json make_error(std::string_view message);

}  // namespace korvel::protocol
