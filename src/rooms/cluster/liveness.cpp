#include "rooms/cluster/liveness.hpp"

#include <hiredis/hiredis.h>

#include <algorithm>
#include <utility>

#include "rooms/cluster/keys.hpp"

namespace korvel::rooms {

namespace asio = boost::asio;

namespace {

constexpr std::string_view ALIVE = "alive";

// This instance's hash, written whole, so that a pairing that ended while Redis was away
// leaves no field behind. KEYS[1]: the hash; ARGV[1]: its life in ms, then field, value, ...
constexpr std::string_view WRITE_SCRIPT =
    "redis.call('DEL', KEYS[1]) redis.call('HSET', KEYS[1], 'alive', '1') "
    "for i = 2, #ARGV - 1, 2 do redis.call('HSET', KEYS[1], ARGV[i], ARGV[i + 1]) end "
    "redis.call('PEXPIRE', KEYS[1], ARGV[1]) return 1";
// One pairing, between two writes; not into an expired hash (this instance then counts as gone
// until the next write brings the hash back whole, and a hash without "alive" must not linger).
constexpr std::string_view PAIR_SCRIPT =
    "if redis.call('EXISTS', KEYS[1]) == 1 then redis.call('HSET', KEYS[1], ARGV[1], ARGV[2]) end return 1";
// Keeps a room's key: longer life if ours, written again if Redis lost it, 0 if another took it.
constexpr std::string_view REFRESH_SCRIPT =
    "local v = redis.call('GET', KEYS[1]) "
    "if v == ARGV[1] then redis.call('PEXPIRE', KEYS[1], ARGV[2]) return 1 end "
    "if not v then redis.call('SET', KEYS[1], ARGV[1], 'PX', ARGV[2]) return 1 end return 0";

// What a field of an instance's hash holds: the player of the other instance it is paired with.
std::string pairing_value(std::string_view instance, SessionId session) {
    std::string v(instance);
    v.push_back(' ');
    v.append(std::to_string(session));
    return v;
}

}  // namespace

Liveness::Liveness(const asio::any_io_executor& executor, std::chrono::milliseconds liveness, std::string instance,
                   RedisConnection& commands, RedisConnection& events, Rooms& rooms, Hooks hooks)
    : liveness_(liveness),
      instance_(std::move(instance)),
      hash_(redis_key("instance", instance_)),
      probe_(redis_key("probe", instance_)),
      commands_(commands),
      events_(events),
      rooms_(rooms),
      hooks_(std::move(hooks)),
      heartbeat_(executor),
      grace_(executor) {}

void Liveness::log(const std::string& line, LogLevel level) const { hooks_.log(level, line); }

void Liveness::stop() {
    stopped_ = true;
    heartbeat_.cancel();
    grace_.cancel();
}

void Liveness::link_ready() {
    if (!ready()) return;  // the other connection is still on its way
    grace_.cancel();
    grace_running_ = false;
    trust_missing_after_ = std::chrono::steady_clock::now() + liveness_ / 2;
    beat();
}

void Liveness::link_lost() {
    unconfirmed_.clear();
    if (stopped_ || grace_running_) return;
    grace_running_ = true;
    grace_.expires_after(liveness_);
    grace_.async_wait([this](const boost::system::error_code& ec) {
        if (ec) return;
        grace_running_ = false;
        if (ready()) return;
        const auto instances = rooms_.remote_instances();
        if (!instances.empty())
            log("redis: still unreachable, rooms shared with other instances are closed", LogLevel::warning);
        for (const auto& i : instances) hooks_.deliver(rooms_.instance_gone(i));
    });
}

void Liveness::beat() {
    if (stopped_) return;
    heartbeat_.expires_after(liveness_ / 5);
    heartbeat_.async_wait([this](const boost::system::error_code& ec) {
        if (!ec) beat();
    });
    commands_.probe();
    events_.probe();
    if (!ready()) return;
    write_hash();
    keep_codes();
    check_peers();
}

void Liveness::write_hash() {
    const auto pairings = rooms_.remote_pairings();
    std::vector<std::string> values;
    values.reserve(2 * pairings.size() + 1);
    values.push_back(std::to_string(liveness_.count()));
    for (const auto& [id, peer] : pairings) {
        values.push_back(std::to_string(id));
        values.push_back(pairing_value(peer.instance, peer.session));
    }
    std::vector<std::string_view> args{"EVAL", WRITE_SCRIPT, "1", hash_};
    args.insert(args.end(), values.begin(), values.end());
    commands_.command(args);
    // The script above still runs when Redis is at its maxmemory (a script may go on writing
    // once it has deleted), so that this instance stays alive for the others; whether Redis
    // takes new writes is asked with a write it refuses then, on a key that lives L.
    commands_.command({"SET", probe_, "1", "PX", std::to_string(liveness_.count())}, [this](const redisReply* r) {
        if (hooks_.wrote) hooks_.wrote(r);
    });
}

void Liveness::paired(SessionId id, const RemotePeer& peer) {
    commands_.command(
        {"EVAL", PAIR_SCRIPT, "1", hash_, std::to_string(id), pairing_value(peer.instance, peer.session)});
}

void Liveness::unpaired(SessionId id) { commands_.command({"HDEL", hash_, std::to_string(id)}); }

void Liveness::keep_codes() {
    const std::string ttl = std::to_string(liveness_.count());
    for (const auto& code : rooms_.codes()) {
        commands_.command(
            {"EVAL", REFRESH_SCRIPT, "1", redis_key("room", code), instance_, ttl}, [this](const redisReply* r) {
                if (r != nullptr && r->type == REDIS_REPLY_INTEGER && r->integer == 0) {
                    log("redis: the code of a room here was taken by another instance", LogLevel::warning);
                }
            });
    }
}

void Liveness::check_peers() {
    std::unordered_map<std::string, Pairings> by_instance;
    for (auto& pairing : rooms_.remote_pairings()) by_instance[pairing.second.instance].push_back(std::move(pairing));
    std::erase_if(unconfirmed_, [this](const auto& u) {
        const RemotePeer* now = rooms_.remote_peer(u.first);
        return now == nullptr || !(*now == u.second);
    });
    for (auto& [instance, asked] : by_instance) {
        const std::string hash = redis_key("instance", instance);
        std::vector<std::string> fields;
        fields.reserve(asked.size());
        for (const auto& [id, peer] : asked) fields.push_back(std::to_string(peer.session));
        std::vector<std::string_view> args{"HMGET", hash, ALIVE};
        args.insert(args.end(), fields.begin(), fields.end());
        // Captured by name: clang 14 cannot capture a structured binding.
        commands_.command(
            args, [this, name = instance, asked = std::move(asked)](const redisReply* r) { checked(name, asked, r); });
    }
}

void Liveness::checked(const std::string& instance, const Pairings& asked, const redisReply* r) {
    if (stopped_ || r == nullptr || r->type != REDIS_REPLY_ARRAY || r->elements != asked.size() + 1) return;
    if (r->element[0]->type == REDIS_REPLY_NIL) {
        if (std::chrono::steady_clock::now() < trust_missing_after_) return;
        log("redis: instance " + instance + " is gone", LogLevel::warning);
        return hooks_.deliver(rooms_.instance_gone(instance));
    }
    std::vector<Outgoing> out;
    for (std::size_t i = 0; i < asked.size(); ++i) {
        const auto& [id, peer] = asked[i];
        const RemotePeer* now = rooms_.remote_peer(id);
        if (now == nullptr || !(*now == peer)) continue;  // changed since the question was sent
        if (string_reply(r->element[i + 1]) == pairing_value(instance_, id)) {
            unconfirmed_.erase(id);
            continue;
        }
        const auto [it, first] = unconfirmed_.try_emplace(id, peer);
        if (first || !(it->second == peer)) {
            it->second = peer;
            continue;
        }
        unconfirmed_.erase(it);
        log("redis: a pairing with instance " + instance + " is over on its side", LogLevel::warning);
        auto left = rooms_.remote_left(id, peer);
        out.insert(out.end(), std::make_move_iterator(left.begin()), std::make_move_iterator(left.end()));
    }
    if (!out.empty()) hooks_.deliver(std::move(out));
}

}  // namespace korvel::rooms
