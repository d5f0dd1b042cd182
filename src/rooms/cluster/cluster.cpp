#include "rooms/cluster/cluster.hpp"

#include "rooms/core/channel.hpp"

#include <hiredis/hiredis.h>
#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>
#include <utility>

namespace korvel::rooms {

namespace asio = boost::asio;

namespace {

constexpr std::string_view PREFIX = "korvel:";
// Room codes tried before a create gives up (a clash needs two equal draws of 36^6).
constexpr int CLAIM_ATTEMPTS = 5;
// Heartbeats whose reply has not come when the next ones are due: the connection is dead
// even if TCP has not said so.
constexpr int MAX_UNANSWERED_BEATS = 3;
// A relayed message is a client's message (at most 64 KiB) in a small envelope: anything
// larger did not come from an instance.
constexpr std::size_t MAX_RELAYED_BYTES = 128 * 1024;

// Frees a room's key only while it still names this instance.
constexpr std::string_view RELEASE_SCRIPT =
    "if redis.call('GET', KEYS[1]) == ARGV[1] then return redis.call('DEL', KEYS[1]) end return 0";
// Keeps a room's key: longer life if ours, written again if Redis lost it, 0 if another took it.
constexpr std::string_view REFRESH_SCRIPT =
    "local v = redis.call('GET', KEYS[1]) "
    "if v == ARGV[1] then redis.call('PEXPIRE', KEYS[1], ARGV[2]) return 1 end "
    "if not v then redis.call('SET', KEYS[1], ARGV[1], 'PX', ARGV[2]) return 1 end return 0";
// One failed join: counted over every instance; at the limit the address is blocked a window.
constexpr std::string_view FAIL_SCRIPT =
    "local n = redis.call('INCR', KEYS[1]) "
    "if n == 1 then redis.call('PEXPIRE', KEYS[1], ARGV[1]) end "
    "if n >= tonumber(ARGV[2]) then redis.call('SET', KEYS[2], '1', 'PX', ARGV[1]) redis.call('DEL', KEYS[1]) end "
    "return n";

std::string key(std::string_view kind, std::string_view name) {
    std::string k(PREFIX);
    k.append(kind).append(":").append(name);
    return k;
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

Text text_of(const protocol::Json& message) { return std::make_shared<const std::string>(protocol::to_text(message)); }

std::string_view text_of(const redisReply* r) {
    return r != nullptr && r->type == REDIS_REPLY_STRING ? std::string_view(r->str, r->len) : std::string_view{};
}

}  // namespace

Cluster::Cluster(asio::any_io_executor executor, ClusterConfig config, Rooms& rooms, Deliver deliver, Rooms::Log log)
    : config_(std::move(config)),
      rooms_(rooms),
      deliver_(std::move(deliver)),
      log_(std::move(log)),
      instance_(random_instance_id()),
      commands_(executor, config_.endpoint, "commands", {[this] { on_ready(); }, [this] { on_lost(); }, log_}),
      events_(executor, config_.endpoint, "events", {[this] { on_ready(); }, [this] { on_lost(); }, log_}),
      heartbeat_(executor),
      grace_(executor) {
    events_.subscribe({key("to", instance_)}, [this](std::string_view, std::string_view m) { on_message(m); });
}

void Cluster::log(const std::string& line, LogLevel level) const {
    if (log_) log_(level, line);
}

void Cluster::start() {
    log("redis: this instance is " + instance_);
    commands_.start();
    events_.start();
    beat();
}

void Cluster::stop() {
    stopped_ = true;
    grace_.cancel();
    pending_joins_.clear();
    events_.stop();
    // The peers' players hear of this instance's end at once, not after the key expires; a
    // Redis that does not answer quickly is not waited for.
    const bool sent = commands_.command({"DEL", key("instance", instance_)}, [this](const redisReply*) {
        heartbeat_.cancel();
        asio::post(heartbeat_.get_executor(), [this] { commands_.stop(); });
    });
    if (!sent) {
        heartbeat_.cancel();
        return commands_.stop();
    }
    heartbeat_.expires_after(std::chrono::milliseconds(500));
    heartbeat_.async_wait([this](const boost::system::error_code& ec) {
        if (!ec) commands_.stop();
    });
}

Cluster::Stats Cluster::stats() const {
    return {ready(), published_, received_, commands_.reconnects() + events_.reconnects()};
}

void Cluster::on_ready() {
    if (!ready()) return;  // the other connection is still on its way
    grace_.cancel();
    grace_running_ = false;
    beats_unanswered_ = 0;
    trust_missing_after_ = std::chrono::steady_clock::now() + config_.liveness;
    beat();
}

void Cluster::on_lost() {
    if (stopped_ || grace_running_) return;
    grace_running_ = true;
    grace_.expires_after(config_.liveness);
    grace_.async_wait([this](const boost::system::error_code& ec) {
        if (ec) return;
        grace_running_ = false;
        if (ready()) return;
        const auto instances = rooms_.remote_instances();
        if (!instances.empty()) log("redis: still unreachable, rooms shared with other instances are closed", LogLevel::warning);
        for (const auto& i : instances) deliver_(rooms_.instance_gone(i));
        release_closed_codes();
    });
}

void Cluster::beat() {
    if (stopped_) return;
    heartbeat_.expires_after(config_.liveness / 5);
    heartbeat_.async_wait([this](const boost::system::error_code& ec) {
        if (!ec) beat();
    });
    if (!ready()) return;
    if (beats_unanswered_ >= MAX_UNANSWERED_BEATS) {
        beats_unanswered_ = 0;
        commands_.reset("no reply to the heartbeat");
        return;
    }
    const std::string ttl = std::to_string(config_.liveness.count());
    ++beats_unanswered_;
    commands_.command({"SET", key("instance", instance_), "1", "PX", ttl}, [this](const redisReply* r) {
        if (r != nullptr) beats_unanswered_ = 0;
    });
    for (const auto& code : rooms_.codes()) {
        commands_.command({"EVAL", REFRESH_SCRIPT, "1", key("room", code), instance_, ttl},
                          [this](const redisReply* r) {
                              if (r != nullptr && r->type == REDIS_REPLY_INTEGER && r->integer == 0) {
                                  log("redis: the code of a room here was taken by another instance", LogLevel::warning);
                              }
                          });
    }
    check_peers();
}

void Cluster::check_peers() {
    const auto instances = rooms_.remote_instances();
    if (instances.empty() || std::chrono::steady_clock::now() < trust_missing_after_) return;
    std::vector<std::string> keys;
    for (const auto& i : instances) keys.push_back(key("instance", i));
    std::vector<std::string_view> args{"MGET"};
    args.insert(args.end(), keys.begin(), keys.end());
    commands_.command(args, [this, instances](const redisReply* r) {
        if (r == nullptr || r->type != REDIS_REPLY_ARRAY || r->elements != instances.size()) return;
        for (std::size_t i = 0; i < instances.size(); ++i) {
            if (r->element[i]->type != REDIS_REPLY_NIL) continue;
            log("redis: instance " + instances[i] + " is gone", LogLevel::warning);
            deliver_(rooms_.instance_gone(instances[i]));
        }
        release_closed_codes();
    });
}

void Cluster::drain() {
    draining_ = true;
    std::vector<SessionId> waiting;
    for (const auto& [id, join] : pending_joins_) waiting.push_back(id);
    pending_joins_.clear();
    for (const SessionId id : waiting) refuse(id, SERVICE_UNAVAILABLE);
}

void Cluster::create(SessionId id) {
    deliver_(rooms_.leave(id));
    release_closed_codes();
    if (!ready()) return refuse(id, SERVICE_UNAVAILABLE);
    claim(id, CLAIM_ATTEMPTS);
}

void Cluster::claim(SessionId id, int attempts) {
    const std::string code = rooms_.unused_code();
    const std::string ttl = std::to_string(config_.liveness.count());
    const bool sent = commands_.command(
        {"SET", key("room", code), instance_, "NX", "PX", ttl}, [this, id, code, attempts](const redisReply* r) {
            if (r == nullptr || r->type == REDIS_REPLY_ERROR) return refuse(id, SERVICE_UNAVAILABLE);
            if (r->type == REDIS_REPLY_NIL) {
                if (attempts > 1) return claim(id, attempts - 1);
                return refuse(id, SERVICE_UNAVAILABLE);
            }
            auto out = rooms_.create_claimed(id, code);
            if (out.empty()) commands_.command({"EVAL", RELEASE_SCRIPT, "1", key("room", code), instance_});
            deliver_(std::move(out));
            release_closed_codes();
        });
    if (!sent) refuse(id, SERVICE_UNAVAILABLE);
}

bool Cluster::join(SessionId id, const std::string& code) {
    if (!ready()) return false;
    deliver_(rooms_.leave(id));
    release_closed_codes();
    pending_joins_.erase(id);
    const std::string* address = rooms_.address_of(id);
    if (address == nullptr) return true;
    // Only a well-formed code becomes part of a key.
    if (!is_room_code(code)) {
        failed_join(id);
        deliver_(rooms_.refuse_join(id));
        return true;
    }
    const bool sent = commands_.command({"MGET", key("blocked", *address), key("room", code)},
                                        [this, id, code](const redisReply* r) { after_lookup(id, code, r); });
    if (!sent) deliver_(rooms_.refuse_join(id));
    return true;
}

void Cluster::after_lookup(SessionId id, const std::string& code, const redisReply* r) {
    if (!rooms_.connected(id)) return;
    if (r == nullptr || r->type != REDIS_REPLY_ARRAY || r->elements != 2) return deliver_(rooms_.refuse_join(id));
    // Blocked: refused without counting, as on a lone instance.
    if (r->element[0]->type != REDIS_REPLY_NIL) return deliver_(rooms_.refuse_join(id));
    const std::string_view owner = text_of(r->element[1]);
    if (owner.empty()) {
        failed_join(id);
        return deliver_(rooms_.refuse_join(id));
    }
    if (owner == instance_) {
        bool ok = false;
        auto out = rooms_.join_here(id, code, ok);
        if (!ok) failed_join(id);
        deliver_(std::move(out));
        return release_closed_codes();
    }
    if (owner.size() > MAX_INSTANCE_ID || owner.find_first_of(" \n") != std::string_view::npos) {
        return deliver_(rooms_.refuse_join(id));
    }
    PendingJoin& p = pending_joins_[id];
    p.code = code;
    p.owner = std::string(owner);
    p.timer = std::make_unique<asio::steady_timer>(heartbeat_.get_executor(), config_.join_timeout);
    p.timer->async_wait([this, id, timer = p.timer.get()](const boost::system::error_code& ec) {
        const auto it = pending_joins_.find(id);
        if (ec || it == pending_joins_.end() || it->second.timer.get() != timer) return;
        pending_joins_.erase(it);
        deliver_(rooms_.refuse_join(id));
    });
    publish(p.owner, "join " + instance_ + " " + std::to_string(id) + " 0 " + code);
}

void Cluster::failed_join(SessionId id) {
    const std::string* address = rooms_.address_of(id);
    if (address == nullptr) return;
    commands_.command(
        {"EVAL", FAIL_SCRIPT, "2", key("fails", *address), key("blocked", *address),
         std::to_string(config_.failed_join_window.count()), std::to_string(config_.max_failed_joins)},
        [this, address = *address](const redisReply* r) {
            if (r != nullptr && r->type == REDIS_REPLY_INTEGER && r->integer >= config_.max_failed_joins) {
                rooms_.count_lockout(address);
            }
        });
}

void Cluster::refuse(SessionId id, std::string_view why) {
    deliver_({Outgoing{id, text_of(protocol::make_error(why))}});
}

void Cluster::send(const Outgoing& o) {
    std::string m = (o.kind == RemoteKind::relay ? "relay " : "left ") + instance_ + " " + std::to_string(o.from) +
                    " " + std::to_string(o.to);
    if (o.kind == RemoteKind::relay) m.append("\n").append(*o.text);
    publish(o.instance, m);
}

void Cluster::publish(const std::string& instance, const std::string& message) {
    // While Redis is away the message is lost, as a relay over a lossy link would be.
    if (commands_.command({"PUBLISH", key("to", instance), message})) ++published_;
}

void Cluster::release_closed_codes() {
    for (const auto& code : rooms_.take_closed_codes()) {
        commands_.command({"EVAL", RELEASE_SCRIPT, "1", key("room", code), instance_});
    }
}

void Cluster::on_message(std::string_view message) {
    ++received_;
    const auto read = read_channel_message(message);
    if (!read) return;
    const ChannelMessage& h = *read;
    const RemotePeer peer{std::string(h.instance), h.from};
    if (h.op == "relay") {
        if (!h.body) return;
        const std::string_view body = *h.body;
        const RemotePeer* mine = rooms_.remote_peer(h.to);
        // Only for an existing pairing, and only well-formed text goes on to a player.
        if (mine == nullptr || !(*mine == peer) || body.size() > MAX_RELAYED_BYTES || !nlohmann::json::accept(body)) {
            return;
        }
        deliver_({Outgoing{h.to, std::make_shared<const std::string>(body)}});
    } else if (h.op == "left") {
        deliver_(rooms_.remote_left(h.to, peer));
        release_closed_codes();
    } else if (h.op == "join" && is_room_code(h.code)) {
        std::vector<Outgoing> out;
        const auto creator = draining_ ? std::nullopt : rooms_.join_from_remote(std::string(h.code), peer, out);
        const std::string code(h.code);
        if (creator) {
            publish(peer.instance,
                    "joined " + instance_ + " " + std::to_string(*creator) + " " + std::to_string(h.from) + " " + code);
        } else {
            publish(peer.instance, "refused " + instance_ + " 0 " + std::to_string(h.from) + " " + code);
        }
        deliver_(std::move(out));
    } else if (h.op == "joined" || h.op == "refused") {
        const auto it = pending_joins_.find(h.to);
        const bool expected = it != pending_joins_.end() && it->second.code == h.code && it->second.owner == h.instance;
        if (!expected) {
            // Nobody waits for it any more: the room's creator must not wait for a ghost.
            if (h.op == "joined")
                publish(peer.instance, "left " + instance_ + " " + std::to_string(h.to) + " " + std::to_string(h.from));
            return;
        }
        pending_joins_.erase(it);
        if (h.op == "refused") {
            failed_join(h.to);
            return deliver_(rooms_.refuse_join(h.to));
        }
        bool ok = false;
        auto out = rooms_.joined_remote(h.to, std::string(h.code), peer, ok);
        if (!ok)
            publish(peer.instance, "left " + instance_ + " " + std::to_string(h.to) + " " + std::to_string(h.from));
        deliver_(std::move(out));
        release_closed_codes();
    }
}

}  // namespace korvel::rooms
