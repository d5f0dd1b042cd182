// JSON text rewritten in our exact text form (json_text.hpp) in one pass, without building a
// value: the room server's relay path, where every player's position is read and written out
// again thirty times a second.
//
// It accepts exactly the texts that the tree reader (messages.hpp) accepts: strict JSON (no
// comments, nothing after the value), well-formed UTF-8, \u escapes whose surrogates pair up,
// numbers that fit a double, at most MAX_NESTING levels of arrays and objects. For those it
// writes exactly what to_text writes for the value the tree reader builds. Text already in that
// form comes out unchanged, run by run.
//
// A few rare forms it leaves to the tree reader rather than work out their value (`unsure`):
// an object that repeats a key (the tree keeps the last value in the first key's place), an
// object of more than MAX_TRACKED_KEYS keys, and a byte-order mark before a whole message. The
// protocol tests and a fuzz target hold it to the tree reader on arbitrary input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvel::protocol {

enum class Canon { ok, invalid, unsure };

// Keys an object may hold for this reader to check them for repeats itself.
inline constexpr std::size_t MAX_TRACKED_KEYS = 16;

// Appends the text form of the one JSON value that `text` holds (white space around it
// allowed) to `out`. `depth`: levels of arrays and objects already around the value, counted
// against MAX_NESTING. Unless the result is `ok`, what was appended is meaningless.
Canon append_canonical(std::string& out, std::string_view text, int depth = 0);

// A client's message read for the relay path. `relay`: `out` holds the message its peer
// receives, {"type": "relay", "payload": <payload in our text form>} (payload null when
// absent); `invalid`: the tree reader would refuse it too (a bad request); `other`: another
// type, or a form left to the tree reader (read_request_text). `out` is overwritten.
enum class RelayRead { relay, invalid, other };
RelayRead read_relay(std::string_view text, std::string& out);

// The message a peer receives for a relay whose payload is the JSON text `payload`, written
// into `out` (overwritten): false when the payload is not a value a client's relay could have
// carried (bad JSON, nested too deep for a message).
bool write_relayed(std::string_view payload, std::string& out);

// The payload inside a message written by read_relay, write_relayed or to_text(make_relayed(..)):
// a view into `relayed`, so that a relay bound for another server carries the very bytes its
// peer here would have received. Empty for any other text.
std::string_view relayed_payload(std::string_view relayed);

}  // namespace korvel::protocol
