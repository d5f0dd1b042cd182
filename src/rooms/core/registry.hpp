// The room registry: who is connected, which rooms exist, and what each received message
// makes the server send. It knows nothing of sockets: a session hands it the text of a frame
// and gets back the messages to write, each addressed to a session. Tests and the fuzzer
// drive it directly; the network layer calls it from its one thread.
//
// Rules kept here:
//  - "create" answers "created" with a fresh code and player id 1; the sender first leaves any
//    room it was in.
//  - "join" of a room that awaits its second player answers "joined" (player id 2) to the
//    joiner, "peer_joined" to the creator, then "start" to both. A code that names no room or a
//    full one, and any join from an address that failed too often, gets the same
//    {"type": "error", "message": "room_unavailable"}. Failures are counted per address key
//    (IPv4 address or IPv6 /64) in a fixed window, a few numbers per key, for a bounded number of
//    keys: when the table is full the key that failed longest ago is forgotten first.
//  - "relay" goes to the other member as {"type": "relay", "payload": <payload>}; outside a
//    started room it is dropped. The payload is written in our text form, and a relay whose
//    message would then pass the largest message a client may send is a bad request: what one
//    client sends another can never grow in the server's hands. Relays are the bulk of the
//    traffic, so they are read and written without a JSON tree (protocol/json_canon.hpp) and,
//    once the server runs, without an allocation.
//  - "leave", or the end of the connection, dissolves the room: the other member is told
//    "peer_left" and is in no room any more, so nobody can join it afterwards.
//  - Anything else is answered {"type": "error", "message": "bad_request"}.
// Bad requests and refused joins are counted per connection (reported when it closes) and in
// all, never logged one by one: a hostile client must not be able to fill the log.
//
// With other instances (rooms/cluster), a room lives on its creator's instance (its home); a
// member whose peer is on another instance holds a RemotePeer, and what it relays or its leaving
// comes out as an Outgoing addressed to that instance. The cluster decides create and join
// (it needs Redis for them) and calls the *_claimed / *_remote functions below with the result.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "protocol/json_canon.hpp"
#include "protocol/messages.hpp"
#include "rooms/core/defaults.hpp"
#include "rooms/core/log.hpp"

namespace korvel::rooms {

using SessionId = std::uint64_t;
using Clock = std::chrono::steady_clock;
using Text = std::shared_ptr<const std::string>;

// A member's peer on another instance.
struct RemotePeer {
    std::string instance;
    SessionId session = 0;
    bool operator==(const RemotePeer&) const = default;
};

enum class RemoteKind { relay, left };

// A relay's text is the message its peer receives, wherever that peer is. For another
// instance only its payload() travels, which the peer's instance wraps again
// (Rooms::remote_relay), so nothing sent between instances is ever delivered to a player as it
// stands.
struct Outgoing {
    Outgoing(SessionId to_session, Text message) : to(to_session), text(std::move(message)) {}
    Outgoing(SessionId to_session, Text message, std::string to_instance, SessionId from_session, RemoteKind k)
        : to(to_session), text(std::move(message)), instance(std::move(to_instance)), from(from_session), kind(k) {}

    SessionId to;
    Text text;
    // Not empty: `to` is a session of that instance, and the message travels through Redis.
    std::string instance;
    SessionId from = 0;
    RemoteKind kind = RemoteKind::relay;

    // A relay: its payload, a view into `text`.
    std::string_view payload() const { return protocol::relayed_payload(*text); }
};

// A message for the players, written once in our text form and shared by all who receive it.
Text text_of(const protocol::Json& message);

struct RegistryConfig {
    // Per source address: this many failed joins within the window blocks joins for one window.
    int max_failed_joins = defaults::MAX_FAILED_JOINS;
    Clock::duration failed_join_window = defaults::FAILED_JOIN_WINDOW;
    // Room codes let a stranger in: they are logged only when asked (end-to-end tests do).
    bool log_codes = false;
    // Addresses whose failures are remembered; beyond it the oldest are forgotten.
    std::size_t max_lockout_keys = defaults::MAX_LOCKOUT_KEYS;
    // The largest relayed message, on this instance and from another one alike.
    std::size_t max_relayed_bytes = defaults::MAX_MESSAGE_BYTES;
};

// Running totals, read by the metrics.
struct RoomStats {
    std::uint64_t relays = 0;
    std::uint64_t bad_requests = 0;
    std::uint64_t refused_joins = 0;
    std::uint64_t lockouts = 0;
};

// What one connection did that is worth a word in its closing log line.
struct MemberTally {
    std::uint64_t bad_requests = 0;
    std::uint64_t refused_joins = 0;
};

// The reply texts the clients may see.
inline constexpr std::string_view ROOM_UNAVAILABLE = "room_unavailable";
inline constexpr std::string_view BAD_REQUEST = "bad_request";

// Six characters from A-Z and 0-9, drawn from OpenSSL's RAND_bytes without modulo bias.
std::string random_room_code();
bool is_room_code(std::string_view code);

class Rooms {
public:
    using Log = Logger;
    using CodeSource = std::function<std::string()>;

    explicit Rooms(RegistryConfig config = {}, Log log = {}, CodeSource codes = random_room_code);

    // `address` is the connection's address key (see address_key), which the lockout counts by.
    void connect(SessionId id, std::string address);
    std::vector<Outgoing> handle(SessionId id, std::string_view text, Clock::time_point now);
    std::vector<Outgoing> handle(SessionId id, protocol::Request request, Clock::time_point now);
    // The server's path: a frame is read first (a relay is then already written for the peer),
    // then handled, its messages appended to `out`; handle() relays what the last read() wrote.
    // A relay's text is this registry's own buffer, used again for the next relay once nobody
    // holds it: callers copy what they keep.
    protocol::Request read(std::string_view text);
    void handle(SessionId id, protocol::Request request, Clock::time_point now, std::vector<Outgoing>& out);
    // The connection ended, with or without "leave". Harmless for an unknown id.
    std::vector<Outgoing> disconnect(SessionId id);

    std::size_t session_count() const { return sessions_.size(); }
    std::size_t room_count() const { return rooms_.size(); }
    // Rooms that hold both players.
    std::size_t started_count() const;
    // Started rooms that a session of this instance plays in: those homed here, and those of
    // other instances that a session here joined (what a drain waits for).
    std::size_t rooms_in_play() const;
    const RoomStats& stats() const { return stats_; }
    MemberTally tally(SessionId id) const;
    std::size_t lockout_key_count() const { return throttles_.size(); }

    // ---- For the cluster ----
    bool connected(SessionId id) const { return sessions_.contains(id); }
    // The session's address key (see address_key).
    const std::string* address_of(SessionId id) const;
    // Leaves the room the session is in, if any (what "create" and "join" do first).
    std::vector<Outgoing> leave(SessionId id);
    // A code no room of this instance has (the cluster then claims it in Redis).
    std::string unused_code();
    // "created" for a code the cluster claimed. Empty (and nothing done) if the session is gone:
    // the caller releases the code.
    std::vector<Outgoing> create_claimed(SessionId id, const std::string& code);
    // A join of a room of this instance, the throttling having been done by the cluster. `ok`
    // tells whether the room took the joiner (false: refused; the caller counts a failed join).
    std::vector<Outgoing> join_here(SessionId id, const std::string& code, bool& ok);
    // A join the cluster refused: counted like the registry's own, and answered.
    std::vector<Outgoing> refuse_join(SessionId id);
    // The cluster's shared count reached the limit for this address.
    void count_lockout(const std::string& address);
    // When Redis cannot keep the count (full, or gone), the cluster keeps it here, so that the
    // lockout still holds, on this instance alone.
    bool join_blocked_here(const std::string& address) { return join_blocked(address, Clock::now()); }
    void count_failed_join_here(const std::string& address) { record_failed_join(address, Clock::now()); }
    // At the home: a joiner from another instance takes the room. The creator's id when it did.
    std::optional<SessionId> join_from_remote(const std::string& code, const RemotePeer& joiner,
                                              std::vector<Outgoing>& out);
    // At the joiner's instance: the home accepted. Empty and false when the session is gone.
    std::vector<Outgoing> joined_remote(SessionId id, const std::string& code, const RemotePeer& creator, bool& ok);
    // The peer of `id` when it is on another instance.
    const RemotePeer* remote_peer(SessionId id) const;
    // A relay's payload from the remote peer: `id` gets it in a relay built here, as a local
    // peer's is, if `peer` is its peer and the payload is one JSON value within the nesting
    // bound (a client's message passes the same checks). Anything else is dropped.
    std::vector<Outgoing> remote_relay(SessionId id, const RemotePeer& peer, std::string_view payload);
    // The remote peer left (or its instance died): `id` is told "peer_left", if that is its peer.
    std::vector<Outgoing> remote_left(SessionId id, const RemotePeer& peer);
    std::vector<Outgoing> instance_gone(const std::string& instance);
    // Every instance some member here is paired with, and the codes of the rooms homed here.
    std::vector<std::string> remote_instances() const;
    // Every member paired with a player of another instance, with that player.
    std::vector<std::pair<SessionId, RemotePeer>> remote_pairings() const;
    std::vector<std::string> codes() const;
    // Codes of rooms closed since the last call (the cluster frees them in Redis).
    std::vector<std::string> take_closed_codes() { return std::exchange(closed_codes_, {}); }

private:
    struct Member {
        std::string address;
        std::string room;  // code of its room, empty when in none
        MemberTally tally;
        std::optional<RemotePeer> remote;  // its peer, when on another instance
        SessionId peer = 0;                // its peer, when of this instance (the room started)
    };
    struct Room {
        SessionId creator = 0;
        std::optional<SessionId> joiner;
        bool remote_joiner = false;
    };
    struct Throttle {
        int failures = 0;  // within the window that began at window_start
        Clock::time_point window_start{};
        Clock::time_point blocked_until{};
        std::list<std::string>::iterator age;  // its place in throttle_order_
    };

    void create(SessionId id, Member& member, std::vector<Outgoing>& out);
    void join(SessionId id, Member& member, const std::string& code, Clock::time_point now, std::vector<Outgoing>& out);
    bool take_room(SessionId id, Member& member, const std::string& code, std::vector<Outgoing>& out);
    void refuse(SessionId id, Member& member, std::vector<Outgoing>& out);
    void lose_remote_peer(SessionId id, Member& member, const char* why, std::vector<Outgoing>& out);
    void relay(SessionId id, Member& member, protocol::Request& request, std::vector<Outgoing>& out);
    void bad_request(SessionId id, Member& member, std::vector<Outgoing>& out);
    std::string& relay_buffer();
    void leave_room(SessionId id, Member& member, const char* why, std::vector<Outgoing>& out);
    bool join_blocked(const std::string& address, Clock::time_point now);
    void record_failed_join(const std::string& address, Clock::time_point now);
    std::string new_code();
    void log(std::string line, const std::string& code, LogLevel level = LogLevel::info) const;

    RegistryConfig config_;
    Log log_;
    CodeSource codes_;
    std::unordered_map<SessionId, Member> sessions_;
    std::unordered_map<std::string, Room> rooms_;
    std::unordered_map<std::string, Throttle> throttles_;
    std::list<std::string> throttle_order_;  // keys, the one that failed longest ago first
    RoomStats stats_;
    std::vector<std::string> closed_codes_;
    std::shared_ptr<std::string> relay_text_;  // see read()
};

// Token bucket: `rate` messages a second on average, at most `burst` at once.
class RateLimiter {
public:
    RateLimiter(double rate, double burst);
    bool take(Clock::time_point now);

private:
    double rate_;
    double burst_;
    double tokens_;
    std::optional<Clock::time_point> last_;
};

}  // namespace korvel::rooms
