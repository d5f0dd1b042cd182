#include "rooms/cluster/cluster.hpp"

#include <hiredis/hiredis.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include "rooms/cluster/keys.hpp"

namespace korvel::rooms {

namespace asio = boost::asio;

namespace {

// Room codes tried before a create gives up (a clash needs two equal draws of 36^6).
constexpr int CLAIM_ATTEMPTS = 5;
// The connections retry at least once a beat, so that after a Redis restart every live
// instance has written its hash again well within the grace its peers give it.
constexpr std::chrono::milliseconds LONGEST_PAUSE{2000};

// Frees a room's key only while it still names this instance.
constexpr std::string_view RELEASE_SCRIPT =
    "if redis.call('GET', KEYS[1]) == ARGV[1] then return redis.call('DEL', KEYS[1]) end return 0";
// One failed join: counted over every instance; at the limit the address is blocked a window.
// The address's range counts too, and a range that fails RANGE_FACTOR times an address's limit
// within a window is blocked whole (-1): past that, its joins are refused before they can fail,
// so one range never leaves more than about RANGE_FACTOR * limit address keys behind, however
// many addresses it holds. KEYS: fails and blocked of the address, then of its range.
constexpr std::string_view FAIL_SCRIPT =
    "local r = redis.call('INCR', KEYS[3]) "
    "if r == 1 then redis.call('PEXPIRE', KEYS[3], ARGV[1]) end "
    "if r >= tonumber(ARGV[3]) then "
    "redis.call('SET', KEYS[4], '1', 'PX', ARGV[1]) redis.call('DEL', KEYS[3], KEYS[1]) return -1 end "
    "local n = redis.call('INCR', KEYS[1]) "
    "if n == 1 then redis.call('PEXPIRE', KEYS[1], ARGV[1]) end "
    "if n >= tonumber(ARGV[2]) then redis.call('SET', KEYS[2], '1', 'PX', ARGV[1]) redis.call('DEL', KEYS[1]) end "
    "return n";
constexpr int RANGE_FACTOR = 16;

bool out_of_memory(const redisReply* r) {
    return r != nullptr && r->type == REDIS_REPLY_ERROR && r->str != nullptr &&
           std::string_view(r->str, r->len).starts_with("OOM");
}

std::string random_instance_id() {
    std::array<unsigned char, 8> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw std::runtime_error("RAND_bytes failed");
    static constexpr char HEX[] = "0123456789abcdef";
    std::string id;
    for (unsigned char b : bytes) {
        id += HEX[b >> 4];
        id += HEX[b & 15];
    }
    return id;
}

RedisLink::Timing link_timing(std::chrono::milliseconds liveness) {
    RedisLink::Timing t;
    t.longest_pause = std::min(LONGEST_PAUSE, liveness / 5);
    return t;
}

}  // namespace

Cluster::Cluster(asio::any_io_executor executor, ClusterConfig config, Rooms& rooms, Rooms::Log log,
                 const Connect& connect)
    : RoomSpace(rooms),
      executor_(std::move(executor)),
      config_(std::move(config)),
      rooms_(rooms),
      log_(std::move(log)),
      instance_(random_instance_id()),
      sentinels_(config_.sentinels ? std::make_unique<Sentinels>(executor_, *config_.sentinels,
                                                                 Sentinels::Hooks{[this](const RedisAddress& to) {
                                                                                      commands_->move_to(to);
                                                                                      events_->move_to(to);
                                                                                  },
                                                                                  log_})
                                   : nullptr),
      commands_(link(connect, "commands")),
      events_(link(connect, "events")),
      liveness_(executor_, config_.liveness, instance_, *commands_, *events_, rooms_,
                {[this](const std::vector<Outgoing>& out) { deliver(out); }, log_,
                 [this](const redisReply* r) { wrote(r); }}),
      stopping_(executor_) {
    events_->subscribe({redis_key("to", instance_)}, [this](std::string_view, std::string_view m) { on_message(m); });
    if (sentinels_) {
        const auto locate = [this](RedisLink::Found found) { sentinels_->find_master(std::move(found)); };
        commands_->locate_with(locate);
        events_->locate_with(locate);
    }
}

std::unique_ptr<RedisConnection> Cluster::link(const Connect& connect, const std::string& name) {
    RedisConnection::Hooks hooks{[this] { on_ready(); }, [this] { on_lost(); }, log_};
    if (connect) return connect(name, std::move(hooks));
    return std::make_unique<RedisLink>(executor_, config_.endpoint, name, std::move(hooks),
                                       link_timing(config_.liveness));
}

void Cluster::log(const std::string& line, LogLevel level) const {
    if (log_) log_(level, line);
}

void Cluster::start() {
    log("redis: this instance is " + instance_);
    if (sentinels_) sentinels_->start();
    commands_->start();
    events_->start();
    liveness_.start();
}

void Cluster::stop() {
    stopped_ = true;
    liveness_.stop();
    if (sentinels_) sentinels_->stop();
    pending_.clear();
    events_->stop();
    // The peers' players hear of this instance's end at once, not after the key expires; a
    // Redis that does not answer quickly is not waited for.
    const bool sent = commands_->command({"DEL", redis_key("instance", instance_)}, [this](const redisReply*) {
        stopping_.cancel();
        asio::post(executor_, [this] { commands_->stop(); });
    });
    if (!sent) return commands_->stop();
    stopping_.expires_after(std::chrono::milliseconds(500));
    stopping_.async_wait([this](const boost::system::error_code& ec) {
        if (!ec) commands_->stop();
    });
}

Cluster::Stats Cluster::stats() const {
    return {ready(),
            published_,
            received_,
            commands_->reconnects() + events_->reconnects(),
            sentinels_ ? sentinels_->switches() : 0,
            full_refusals_};
}

void Cluster::wrote(const redisReply* r) {
    if (r == nullptr) return;
    if (out_of_memory(r)) {
        ++full_refusals_;
        if (!full_) {
            full_ = true;
            log("redis: Redis is full (maxmemory) and refuses writes: no room can be made until it has room again",
                LogLevel::error);
        }
    } else if (r->type != REDIS_REPLY_ERROR && full_) {
        full_ = false;
        log("redis: Redis takes writes again");
    }
}

void Cluster::on_ready() {
    if (ready()) liveness_.link_ready();
}

void Cluster::on_lost() {
    if (!stopped_) liveness_.link_lost();
}

std::uint64_t Cluster::begin(SessionId id) {
    Pending& p = pending_[id];
    p = Pending{++next_ticket_, {}, {}, nullptr};
    return p.ticket;
}

bool Cluster::current(SessionId id, std::uint64_t ticket) const {
    const auto it = pending_.find(id);
    return it != pending_.end() && it->second.ticket == ticket;
}

bool Cluster::start_room(SessionId id, const protocol::Request& request) {
    if (request.type != protocol::RequestType::create) return join(id, request.code);
    create(id);
    return true;
}

void Cluster::on_drain() {
    std::vector<SessionId> waiting;
    for (const auto& [id, p] : pending_) waiting.push_back(id);
    pending_.clear();
    for (const SessionId id : waiting) refuse(id, SERVICE_UNAVAILABLE);
}

void Cluster::create(SessionId id) {
    const std::uint64_t ticket = begin(id);
    deliver(rooms_.leave(id));
    if (!ready()) {
        pending_.erase(id);
        return refuse(id, SERVICE_UNAVAILABLE);
    }
    claim(id, ticket, CLAIM_ATTEMPTS);
}

void Cluster::claim(SessionId id, std::uint64_t ticket, int attempts) {
    const std::string code = rooms_.unused_code();
    const std::string ttl = std::to_string(config_.liveness.count());
    const bool sent =
        commands_->command({"SET", redis_key("room", code), instance_, "NX", "PX", ttl},
                          [this, id, ticket, code, attempts](const redisReply* r) {
                              wrote(r);
                              const bool claimed = r != nullptr && r->type == REDIS_REPLY_STATUS;
                              if (!current(id, ticket)) {
                                  // The client asked for something else meanwhile: the code goes back.
                                  if (claimed) release(code);
                                  return;
                              }
                              if (!claimed && r != nullptr && r->type == REDIS_REPLY_NIL && attempts > 1) {
                                  return claim(id, ticket, attempts - 1);
                              }
                              pending_.erase(id);
                              if (!claimed) return refuse(id, SERVICE_UNAVAILABLE);
                              auto out = rooms_.create_claimed(id, code);
                              if (out.empty()) release(code);
                              deliver(std::move(out));
                          });
    if (!sent) {
        pending_.erase(id);
        refuse(id, SERVICE_UNAVAILABLE);
    }
}

bool Cluster::join(SessionId id, const std::string& code) {
    pending_.erase(id);
    if (!ready()) return false;
    const std::uint64_t ticket = begin(id);
    deliver(rooms_.leave(id));
    const std::string* address = rooms_.address_of(id);
    // Only a well-formed code becomes part of a key.
    if (address == nullptr || !is_room_code(code)) {
        pending_.erase(id);
        failed_join(id);
        deliver(rooms_.refuse_join(id));
        return true;
    }
    if (rooms_.join_blocked_here(*address)) {
        pending_.erase(id);
        deliver(rooms_.refuse_join(id));
        return true;
    }
    const bool sent =
        commands_->command({"MGET", redis_key("blocked", *address), redis_key("blocked", address_range(*address)),
                           redis_key("room", code)},
                          [this, id, ticket, code](const redisReply* r) { after_lookup(id, ticket, code, r); });
    if (!sent) {
        pending_.erase(id);
        deliver(rooms_.refuse_join(id));
    }
    return true;
}

void Cluster::after_lookup(SessionId id, std::uint64_t ticket, const std::string& code, const redisReply* r) {
    if (!current(id, ticket)) return;
    pending_.erase(id);
    if (r == nullptr || r->type != REDIS_REPLY_ARRAY || r->elements != 3) return deliver(rooms_.refuse_join(id));
    // Blocked, the address or its range: refused without counting, as on a lone instance.
    if (r->element[0]->type != REDIS_REPLY_NIL || r->element[1]->type != REDIS_REPLY_NIL)
        return deliver(rooms_.refuse_join(id));
    const std::string_view home = string_reply(r->element[2]);
    if (home.empty()) {
        failed_join(id);
        return deliver(rooms_.refuse_join(id));
    }
    if (home == instance_) {
        bool ok = false;
        auto out = rooms_.join_here(id, code, ok);
        if (!ok) failed_join(id);
        return deliver(std::move(out));
    }
    if (!is_instance_id(home)) return deliver(rooms_.refuse_join(id));
    wait_for_home(id, begin(id), code, home);
}

void Cluster::wait_for_home(SessionId id, std::uint64_t ticket, const std::string& code, std::string_view home) {
    Pending& p = pending_[id];
    p.code = code;
    p.home = std::string(home);
    p.timer = std::make_unique<asio::steady_timer>(executor_, config_.join_timeout);
    p.timer->async_wait([this, id, ticket](const boost::system::error_code& ec) {
        if (ec || !current(id, ticket)) return;
        pending_.erase(id);
        deliver(rooms_.refuse_join(id));
    });
    publish(home, ChannelJoin{instance_, id, code});
}

void Cluster::failed_join(SessionId id) {
    const std::string* address = rooms_.address_of(id);
    if (address == nullptr) return;
    const std::string range = address_range(*address);
    const bool sent = commands_->command(
        {"EVAL", FAIL_SCRIPT, "4", redis_key("fails", *address), redis_key("blocked", *address),
         redis_key("fails", range), redis_key("blocked", range), std::to_string(config_.failed_join_window.count()),
         std::to_string(config_.max_failed_joins), std::to_string(RANGE_FACTOR * config_.max_failed_joins)},
        [this, address = *address, range](const redisReply* r) {
            wrote(r);
            // Refused (Redis full, a script it will not run) or lost with the connection: a
            // count that Redis did not keep is kept here, or the lockout would open.
            if (r == nullptr || r->type != REDIS_REPLY_INTEGER) return rooms_.count_failed_join_here(address);
            if (r->integer < 0) return rooms_.count_lockout(range);
            if (r->integer >= config_.max_failed_joins) rooms_.count_lockout(address);
        });
    if (!sent) rooms_.count_failed_join_here(*address);
}

void Cluster::refuse(SessionId id, std::string_view why) {
    deliver({Outgoing{id, text_of(protocol::make_error(why))}});
}

void Cluster::release(const std::string& code) {
    commands_->command({"EVAL", RELEASE_SCRIPT, "1", redis_key("room", code), instance_});
}

void Cluster::send_remote(const Outgoing& o) {
    if (o.kind == RemoteKind::relay) return publish(o.instance, ChannelRelay{instance_, o.from, o.to, o.payload()});
    liveness_.unpaired(o.from);
    publish(o.instance, ChannelLeft{instance_, o.from, o.to});
}

template <typename Message>
void Cluster::publish(std::string_view instance, const Message& m) {
    // While Redis is away the message is lost, as a relay over a lossy link would be; a lost
    // "left" or "joined" is made up for by the pairing checks.
    if (commands_->command({"PUBLISH", redis_key("to", instance), write_channel_message(m)})) ++published_;
}

void Cluster::release_closed_codes() {
    for (const auto& code : rooms_.take_closed_codes()) release(code);
}

void Cluster::on_message(std::string_view text) {
    ++received_;
    const auto read = read_channel_message(text);
    if (!read) return;
    std::visit(
        [this](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, ChannelJoin>) {
                on_join(m);
            } else if constexpr (std::is_same_v<M, ChannelJoined>) {
                on_joined(m);
            } else if constexpr (std::is_same_v<M, ChannelRefused>) {
                on_refused(m);
            } else if constexpr (std::is_same_v<M, ChannelRelay>) {
                deliver(rooms_.remote_relay(m.to, {std::string(m.instance), m.from}, m.payload));
            } else {
                deliver(rooms_.remote_left(m.to, {std::string(m.instance), m.from}));
            }
        },
        *read);
}

void Cluster::on_join(const ChannelJoin& m) {
    const RemotePeer joiner{std::string(m.instance), m.from};
    std::vector<Outgoing> out;
    const auto creator = draining() ? std::nullopt : rooms_.join_from_remote(std::string(m.code), joiner, out);
    if (creator) {
        // Written before "joined" goes out, on the same connection: the joiner's instance finds
        // the pairing as soon as it can look.
        liveness_.paired(*creator, joiner);
        publish(joiner.instance, ChannelJoined{instance_, *creator, m.from, m.code});
    } else {
        publish(joiner.instance, ChannelRefused{instance_, m.from, m.code});
    }
    deliver(std::move(out));
}

bool Cluster::answered(SessionId to, std::string_view home, std::string_view code) {
    const auto it = pending_.find(to);
    if (it == pending_.end() || it->second.home.empty() || it->second.home != home || it->second.code != code)
        return false;
    pending_.erase(it);
    return true;
}

void Cluster::on_joined(const ChannelJoined& m) {
    const RemotePeer creator{std::string(m.instance), m.from};
    bool ok = false;
    std::vector<Outgoing> out;
    if (answered(m.to, m.instance, m.code)) out = rooms_.joined_remote(m.to, std::string(m.code), creator, ok);
    if (ok) {
        liveness_.paired(m.to, creator);
    } else {
        // Nobody waits for it any more: the room's creator must not stay paired with a ghost.
        publish(creator.instance, ChannelLeft{instance_, m.to, m.from});
    }
    deliver(std::move(out));
}

void Cluster::on_refused(const ChannelRefused& m) {
    if (!answered(m.to, m.instance, m.code)) return;
    failed_join(m.to);
    deliver(rooms_.refuse_join(m.to));
}

}  // namespace korvel::rooms
