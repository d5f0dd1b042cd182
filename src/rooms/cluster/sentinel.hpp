// Finds the Redis master through Redis Sentinel and follows it when it moves, the way Sentinel's
// own client guidelines ask:
//  - before each connection attempt, a link asks a Sentinel "SENTINEL get-master-addr-by-name";
//    the Sentinel that answered last is asked first, and one that is down, says nothing within
//    a second or does not know the master is passed over for the next;
//  - each Sentinel is also watched on a Pub/Sub connection of its own for "+switch-master":
//    the links then move to the new master at once (the next attempt would find it anyway, but
//    only after its pause). Watching every Sentinel rather than one means no single Sentinel's
//    loss can hide a failover; the same switch heard from several is followed once.
//  - when a watch connection comes back (it may have missed a switch meanwhile), the master is
//    asked for again and followed if it moved.
// The links then check ROLE themselves (see redis_link.hpp). Everything a Sentinel sends is read
// by sentinel_reply.hpp, which takes only well-formed addresses.
//
// Two connections per Sentinel: a subscribed connection can send nothing but (un)subscriptions
// and pings, so questions go on the other.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rooms/cluster/redis_link.hpp"
#include "rooms/cluster/sentinel_reply.hpp"

namespace korvel::rooms {

struct SentinelConfig {
    std::vector<RedisAddress> sentinels;
    std::string master;    // the name the Sentinels know the master by
    std::string password;  // the Sentinels' own (requirepass in sentinel.conf); empty: none
};

class Sentinels {
public:
    struct Hooks {
        // A Sentinel announced that the master moved there.
        std::function<void(const RedisAddress&)> switched;
        Logger log;
    };

    Sentinels(const boost::asio::any_io_executor& executor, SentinelConfig config, Hooks hooks);
    ~Sentinels();
    Sentinels(const Sentinels&) = delete;
    Sentinels& operator=(const Sentinels&) = delete;

    void start();
    void stop();
    // Asks the Sentinels in turn; `found` hears the master's address, or nothing when none
    // could say. A link's RedisLink::Locate.
    void find_master(RedisLink::Found found);
    std::uint64_t switches() const { return switches_; }

private:
    struct Node {
        std::unique_ptr<RedisLink> query;
        std::unique_ptr<RedisLink> watch;
    };
    struct Lookup;

    void ask(const std::shared_ptr<Lookup>& lookup);
    void answer(const std::shared_ptr<Lookup>& lookup, std::optional<RedisAddress> found);
    void query_ready();
    void watch_ready();
    void on_switch(std::string_view message);
    void forget_lookups();
    void beat();
    void log(const std::string& line, LogLevel level = LogLevel::info) const;

    boost::asio::any_io_executor executor_;
    SentinelConfig config_;
    Hooks hooks_;
    std::vector<Node> nodes_;
    boost::asio::steady_timer heartbeat_;
    // Lookups that found no Sentinel connected yet: asked again when one is.
    std::deque<RedisLink::Found> waiting_;
    std::vector<std::weak_ptr<Lookup>> lookups_;
    std::size_t preferred_ = 0;
    std::optional<RedisAddress> announced_;  // the last switch followed
    std::uint64_t switches_ = 0;
    bool stopped_ = false;
};

}  // namespace korvel::rooms
