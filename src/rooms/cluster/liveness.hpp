// What keeps an instance's share of the room space alive, and finds out when another's is gone
// (see cluster.hpp for the keys). Every beat, a fifth of the liveness time L, while both Redis
// connections are up, it:
//  - probes both connections (a frozen Redis or a stalled proxy is noticed within three beats);
//  - writes this instance's hash whole: "alive", and one field per player of ours paired with a
//    player elsewhere, naming that player; the hash lives L;
//  - keeps the codes of the rooms homed here;
//  - reads, from the hash of each instance our players are paired with, "alive" and the fields
//    of those players. No "alive": the instance is gone, and our players paired there are told
//    "peer_left". A field that does not name our player back at two checks in a row: that
//    pairing is over on the other side (its "left" or its "joined" was lost while Redis was
//    away), and our player is told. Twice, because a pairing made a moment ago may not be
//    written on the other side yet.
// The checks run at once when the connections come back, so whatever happened while Redis was
// away is found within a beat or two of the others writing their hashes again. For half of L
// after (re)connecting, a missing hash is not taken as a death: after a Redis restart, the
// others need a moment to write theirs again. After L without Redis, every pairing with another
// instance ends here (the others do the same, or see this one's hash expire).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rooms/cluster/redis_link.hpp"
#include "rooms/core/log.hpp"
#include "rooms/core/registry.hpp"

namespace korvel::rooms {

class Liveness {
public:
    struct Hooks {
        // Hands the registry's messages on, and frees the codes of rooms that closed.
        std::function<void(std::vector<Outgoing>)> deliver;
        Logger log;
        // The answer to the write that asks, every beat, whether Redis takes writes.
        std::function<void(const redisReply*)> wrote;
    };

    Liveness(const boost::asio::any_io_executor& executor, std::chrono::milliseconds liveness, std::string instance,
             RedisConnection& commands, RedisConnection& events, Rooms& rooms, Hooks hooks);

    void start() { beat(); }
    void stop();
    // Both connections are up again; one of them went down.
    void link_ready();
    void link_lost();
    // A pairing made or ended here, written at once rather than at the next beat: the other
    // side checks it from now on.
    void paired(SessionId id, const RemotePeer& peer);
    void unpaired(SessionId id);

private:
    using Pairings = std::vector<std::pair<SessionId, RemotePeer>>;

    bool ready() const { return commands_.ready() && events_.ready(); }
    void beat();
    void write_hash();
    void keep_codes();
    void check_peers();
    void checked(const std::string& instance, const Pairings& asked, const redisReply* r);
    void log(const std::string& line, LogLevel level = LogLevel::info) const;

    std::chrono::milliseconds liveness_;
    std::string instance_;
    std::string hash_;   // this instance's key
    std::string probe_;  // written every beat: does Redis take writes?
    RedisConnection& commands_;
    RedisConnection& events_;
    Rooms& rooms_;
    Hooks hooks_;
    boost::asio::steady_timer heartbeat_;
    boost::asio::steady_timer grace_;
    std::chrono::steady_clock::time_point trust_missing_after_{};
    // Our players whose pairing the other side did not confirm at the last check.
    std::unordered_map<SessionId, RemotePeer> unconfirmed_;
    bool grace_running_ = false;
    bool stopped_ = false;
};

}  // namespace korvel::rooms
