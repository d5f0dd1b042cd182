// Many korvel-rooms instances, one room space, through one Redis. Each instance runs this with
// two connections: commands (keys, PUBLISH) and events (its own channel, SUBSCRIBE).
//
//   korvel:instance:<id>  a hash: "alive" "1", and for each player of <id> paired with a player
//                         of another instance, the player's session id -> "<instance> <session>"
//                         of its peer. Written whole every L/5 (L: the liveness time,
//                         --redis-liveness, 10 s) and living L: the instance is alive while it
//                         exists. <id> is 16 random hex digits drawn at start, so a restarted
//                         instance is a new one. See liveness.hpp for how it is read.
//   korvel:room:<code>    the id of the room's home, the instance of its creator. Claimed with
//                         SET NX PX L (codes are unique across instances) and kept alive by its
//                         home every L/5 (re-claimed after Redis lost its data); a crashed
//                         instance's codes fall free by themselves. Deleted when the room closes,
//                         only if it still names this instance.
//   korvel:fails:<addr>   failed joins of one source address on every instance (INCR, expiry:
//                         the window from the first failure); reaching the limit sets
//   korvel:blocked:<addr> for one window. Both in one script, so they cannot disagree. <addr>
//                         is also a range (IPv4 /24, IPv6 /48) counted alongside its addresses:
//                         a range that fails 16 times an address's limit is blocked whole, so a
//                         holder of many addresses cannot grow these keys without bound. A
//                         count Redis refuses (full, or gone) is kept by the registry instead.
//   korvel:probe:<id>     written by instance <id> every L/5, living L: whether Redis is at its
//                         maxmemory (it then refuses the write).
//   korvel:to:<id>        the channel of instance <id>: every message for its players, in the
//                         typed forms of rooms/core/channel.hpp.
//
// A room stays on its home. A "join" for a code homed elsewhere is published to the home,
// which alone decides (no race between two joiners) and answers "joined" or "refused"; the
// joiner's instance gives up after 5 s. A client's "create", "join" or "leave" ends whatever its
// earlier "create" or "join" still waits for: an answer that comes after it is not acted on
// (a late "joined" is answered "left", so the home's creator is told). Once paired, each side
// knows the other's instance and session, and relays (their payload alone) and "leave" go
// straight to the peer's channel. Everything an instance publishes goes through its one command
// connection, and Redis delivers a channel's messages in the order they were published, so
// relays arrive in order; "joined" precedes the first relay. Relays between two players of the
// same instance never touch Redis.
//
// Redis unreachable: said once in the log; create answers {"type": "error", "message":
// "service_unavailable"}; a join falls back to this instance's own rooms; relays to other
// instances are dropped. What was lost meanwhile (a "left", a "joined") is found by the
// pairing checks of liveness.hpp once Redis is back; after L without Redis, the rooms shared
// with other instances end and their players are told "peer_left".
//
// Behind Redis Sentinel (sentinel.hpp), both connections ask the Sentinels where the master is
// and move when it does; a failover is then, for the instances, a Redis restart that may have
// lost the last moments' writes, and the same repairs follow: keys and hashes written again,
// pairings checked.
//
// Anything published on a channel that is not one of the typed messages, or a message about a
// pairing that does not exist here, is ignored.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "rooms/cluster/liveness.hpp"
#include "rooms/cluster/redis_link.hpp"
#include "rooms/cluster/sentinel.hpp"
#include "rooms/core/channel.hpp"
#include "rooms/core/registry.hpp"
#include "rooms/core/room_space.hpp"

namespace korvel::rooms {

struct ClusterConfig {
    // With `sentinels`, only the endpoint's password and database are used.
    RedisEndpoint endpoint;
    std::optional<SentinelConfig> sentinels;
    std::chrono::milliseconds liveness = defaults::REDIS_LIVENESS;
    std::chrono::milliseconds join_timeout = defaults::JOIN_TIMEOUT;
    int max_failed_joins = defaults::MAX_FAILED_JOINS;
    std::chrono::milliseconds failed_join_window = defaults::FAILED_JOIN_WINDOW;
};

// The room space shared with other instances: it decides "create" and "join" itself (they need
// Redis), and sends what is for players of other instances through their channels.
class Cluster final : public RoomSpace {
public:
    struct Stats {
        bool connected = false;
        std::uint64_t published = 0;
        std::uint64_t received = 0;
        std::uint64_t reconnects = 0;
        std::uint64_t master_switches = 0;  // announced by the Sentinels
        std::uint64_t full_refusals = 0;    // writes Redis refused at its maxmemory
    };

    // Makes one of the two connections to Redis ("commands", "events"); without it, a RedisLink
    // to the configured endpoint.
    using Connect =
        std::function<std::unique_ptr<RedisConnection>(const std::string& name, RedisConnection::Hooks hooks)>;

    Cluster(boost::asio::any_io_executor executor, ClusterConfig config, Rooms& rooms, Rooms::Log log,
            const Connect& connect = {});

    void start();
    // Graceful end: this instance's liveness key is deleted, then both connections close.
    void stop();
    // Both Redis connections are up.
    bool ready() const { return commands_->ready() && events_->ready(); }
    // The last write Redis answered was refused for want of memory (maxmemory, noeviction).
    bool full() const { return full_; }
    const std::string& instance() const { return instance_; }
    Stats stats() const;

private:
    // "create" always; "join" unless Redis is not usable: it then joins among this instance's
    // rooms alone.
    bool start_room(SessionId id, const protocol::Request& request) override;
    void create(SessionId id);
    bool join(SessionId id, const std::string& code);
    // What the session's last "create" or "join" still waits for is forgotten.
    void forget(SessionId id) override { pending_.erase(id); }
    // A message of the registry for a session of another instance.
    void send_remote(const Outgoing& o) override;
    // After every registry call: frees the codes of rooms that closed.
    void release_closed_codes() override;
    // The instance drains: no room starts here any more. Joins from other instances are
    // refused, and this instance's players still waiting for a create or a join are answered
    // service_unavailable (a "joined" that comes later is undone like any unexpected one).
    void on_drain() override;

    // A "create" or "join" waiting for Redis or for the room's home. A new request of the same
    // session replaces it; an answer carrying another ticket is too late.
    struct Pending {
        std::uint64_t ticket = 0;
        std::string code;  // join: the code asked for
        std::string home;  // join: the room's instance, once the request went there
        std::unique_ptr<boost::asio::steady_timer> timer;
    };

    std::unique_ptr<RedisConnection> link(const Connect& connect, const std::string& name);
    std::uint64_t begin(SessionId id);
    bool current(SessionId id, std::uint64_t ticket) const;
    void on_ready();
    void on_lost();
    void claim(SessionId id, std::uint64_t ticket, int attempts);
    void after_lookup(SessionId id, std::uint64_t ticket, const std::string& code, const redisReply* r);
    void wait_for_home(SessionId id, std::uint64_t ticket, const std::string& code, std::string_view home);
    void failed_join(SessionId id);
    void refuse(SessionId id, std::string_view why);
    // Every answer to a write: tells a Redis at its maxmemory (logged once) from one that is not.
    void wrote(const redisReply* r);
    void release(const std::string& code);
    void on_message(std::string_view text);
    void on_join(const ChannelJoin& m);
    void on_joined(const ChannelJoined& m);
    void on_refused(const ChannelRefused& m);
    // True (and the wait over) when `to` waits for that home's answer about that code.
    bool answered(SessionId to, std::string_view home, std::string_view code);
    template <typename Message>
    void publish(std::string_view instance, const Message& m);
    void log(const std::string& line, LogLevel level = LogLevel::info) const;

    boost::asio::any_io_executor executor_;
    ClusterConfig config_;
    Rooms& rooms_;
    Rooms::Log log_;
    std::string instance_;
    // Before the links, which ask it where to connect: made first, destroyed last.
    std::unique_ptr<Sentinels> sentinels_;
    std::unique_ptr<RedisConnection> commands_;
    std::unique_ptr<RedisConnection> events_;
    Liveness liveness_;
    boost::asio::steady_timer stopping_;
    std::unordered_map<SessionId, Pending> pending_;
    std::uint64_t next_ticket_ = 0;
    bool stopped_ = false;
    std::uint64_t published_ = 0;
    std::uint64_t received_ = 0;
    std::uint64_t full_refusals_ = 0;
    bool full_ = false;
};

}  // namespace korvel::rooms
