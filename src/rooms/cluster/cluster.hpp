// Many korvel-rooms instances, one room space, through one Redis. Each instance runs this with
// two connections: commands (keys, PUBLISH) and events (its own channel, SUBSCRIBE).
//
//   korvel:instance:<id>  "1", expiry L (the liveness time, --redis-liveness, 10 s), set
//                         again every L/5 while the instance runs: the instance is alive while
//                         the key exists. <id> is 16 random hex digits drawn at start, so a
//                         restarted instance is a new one.
//   korvel:room:<code>    the id of the room's home, the instance of its creator. Claimed with
//                         SET NX PX L (codes are unique across instances) and kept alive by its
//                         home every L/5 (re-claimed after Redis lost its data); a crashed
//                         instance's codes fall free by themselves. Deleted when the room closes,
//                         only if it still names this instance.
//   korvel:fails:<addr>   failed joins of one source address on every instance (INCR, expiry:
//                         the window from the first failure); reaching the limit sets
//   korvel:blocked:<addr> for one window. Both in one script, so they cannot disagree.
//   korvel:to:<id>        the channel of instance <id>: every message for its players.
//
// A room stays on its home. A "join" for a code homed elsewhere is published to the home,
// which alone decides (no race between two joiners) and answers "joined" or "refused"; the
// joiner's instance gives up after 5 s. Once paired, each side knows the other's instance and
// session, and relays and "leave" go straight to the peer's channel. Everything an instance
// publishes goes through its one command connection, and Redis delivers a channel's messages in
// the order they were published, so relays arrive in order; "joined" precedes the first relay.
// Relays between two players of the same instance never touch Redis.
//
// An instance that dies: every L/5, each instance reads the liveness keys of the instances its
// players are paired with; a missing key tells those players "peer_left". Death is noticed
// within L + L/5 (12 s by default). For one L after (re)connecting, missing keys are not taken
// as deaths: after a Redis restart, the others need a moment to write theirs again.
// Redis unreachable: said once in the log; create answers {"type": "error", "message":
// "service_unavailable"}; a join falls back to this instance's own rooms; relays to other
// instances are dropped. If Redis is back within L, cross-instance rooms go on; otherwise their
// players are told "peer_left" (the other instances do the same, or see this one's key expire).
//
// Messages on the channels, one line of space-separated fields, then the body for a relay:
//   join <inst> <from> 0 <code> | joined <inst> <from> <to> <code> | refused <inst> 0 <to> <code>
//   relay <inst> <from> <to>\n<message text>  |  left <inst> <from> <to>
// Anything else, or a message about a pairing that does not exist here, is ignored.
#pragma once

#include "rooms/cluster/redis_link.hpp"
#include "rooms/core/registry.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvel::rooms {

inline constexpr std::string_view SERVICE_UNAVAILABLE = "service_unavailable";

struct ClusterConfig {
    RedisEndpoint endpoint;
    std::chrono::milliseconds liveness{10'000};
    std::chrono::milliseconds join_timeout{5'000};
    int max_failed_joins = 10;
    std::chrono::milliseconds failed_join_window{600'000};
};

class Cluster {
public:
    using Deliver = std::function<void(std::vector<Outgoing>)>;

    struct Stats {
        bool connected = false;
        std::uint64_t published = 0;
        std::uint64_t received = 0;
        std::uint64_t reconnects = 0;
    };

    Cluster(boost::asio::any_io_executor executor, ClusterConfig config, Rooms& rooms, Deliver deliver, Rooms::Log log);
    Cluster(const Cluster&) = delete;
    Cluster& operator=(const Cluster&) = delete;

    void start();
    // Graceful end: this instance's liveness key is deleted, then both connections close.
    void stop();
    bool ready() const { return commands_.ready() && events_.ready(); }
    const std::string& instance() const { return instance_; }
    Stats stats() const;

    void create(SessionId id);
    // False when Redis is not usable: the caller joins among this instance's rooms alone.
    bool join(SessionId id, const std::string& code);
    // A message of the registry for a session of another instance.
    void send(const Outgoing& o);
    // After every registry call: frees the codes of rooms that closed.
    void release_closed_codes();
    void ended(SessionId id) { pending_joins_.erase(id); }
    // The instance drains: no room starts here any more. Joins from other instances are
    // refused, and this instance's players still waiting for another instance's answer are
    // answered service_unavailable (a "joined" that comes later is undone like any unexpected one).
    void drain();

private:
    struct PendingJoin {
        std::string code;
        std::string owner;
        std::unique_ptr<boost::asio::steady_timer> timer;
    };

    void on_ready();
    void on_lost();
    void beat();
    void check_peers();
    void claim(SessionId id, int attempts);
    void after_lookup(SessionId id, const std::string& code, const redisReply* r);
    void failed_join(SessionId id);
    void refuse(SessionId id, std::string_view why);
    void on_message(std::string_view message);
    void publish(const std::string& instance, const std::string& message);
    void log(const std::string& line, LogLevel level = LogLevel::info) const;

    ClusterConfig config_;
    Rooms& rooms_;
    Deliver deliver_;
    Rooms::Log log_;
    std::string instance_;
    RedisLink commands_;
    RedisLink events_;
    boost::asio::steady_timer heartbeat_;
    boost::asio::steady_timer grace_;
    std::unordered_map<SessionId, PendingJoin> pending_joins_;
    std::chrono::steady_clock::time_point trust_missing_after_{};
    int beats_unanswered_ = 0;
    bool stopped_ = false;
    bool grace_running_ = false;
    bool draining_ = false;
    std::uint64_t published_ = 0;
    std::uint64_t received_ = 0;
};

}  // namespace korvel::rooms
