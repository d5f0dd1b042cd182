#include "rooms/cluster/redis_link.hpp"

#include <hiredis/async.h>
#include <hiredis/hiredis.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <stdexcept>
#include <utility>
#include <utility>

#include "rooms/cluster/redis_events.hpp"

namespace korvel::rooms {

namespace asio = boost::asio;

namespace {

constexpr auto FIRST_PAUSE = std::chrono::milliseconds(100);
// Probes in a row without a reply before the connection is taken as dead.
constexpr int MAX_UNANSWERED_PROBES = 3;

std::string_view reply_text(const redisReply* r) {
    if (r == nullptr || r->str == nullptr) return {};
    return {r->str, r->len};
}

bool is_error(const redisReply* r) { return r == nullptr || r->type == REDIS_REPLY_ERROR; }

}  // namespace

std::string_view string_reply(const redisReply* r) {
    return r != nullptr && r->type == REDIS_REPLY_STRING ? std::string_view(r->str, r->len) : std::string_view{};
}

std::optional<RedisEndpoint> parse_redis_url(std::string_view url, std::string& error) {
    constexpr std::string_view SCHEME = "redis://";
    if (!url.starts_with(SCHEME)) {
        error = "the Redis URL must start with redis://";
        return std::nullopt;
    }
    std::string_view rest = url.substr(SCHEME.size());
    if (rest.find('@') != std::string_view::npos) {
        // Never echo the URL: it may hold the password we refuse to take from it.
        error = "the Redis URL must not hold a user or password: use --redis-password-file";
        return std::nullopt;
    }
    RedisEndpoint e;
    if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
        const std::string_view db = rest.substr(slash + 1);
        const auto [end, ec] = std::from_chars(db.data(), db.data() + db.size(), e.db);
        if (ec != std::errc() || end != db.data() + db.size() || e.db < 0 || e.db > 1'000'000) {
            error = "bad database number in the Redis URL";
            return std::nullopt;
        }
        rest = rest.substr(0, slash);
    }
    if (const auto colon = rest.rfind(':'); colon != std::string_view::npos) {
        const std::string_view port = rest.substr(colon + 1);
        unsigned p = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
        if (ec != std::errc() || end != port.data() + port.size() || p == 0 || p > 65535) {
            error = "bad port in the Redis URL";
            return std::nullopt;
        }
        e.port = static_cast<std::uint16_t>(p);
        rest = rest.substr(0, colon);
    }
    if (rest.empty()) {
        error = "no host in the Redis URL";
        return std::nullopt;
    }
    e.host = std::string(rest);
    return e;
}

std::string read_password_file(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) throw std::runtime_error("cannot read the Redis password file " + path);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) throw std::runtime_error("the Redis password file " + path + " is empty");
    return line;
}

void RedisLink::Free::operator()(redisAsyncContext* ac) const { redisAsyncFree(ac); }

RedisLink::RedisLink(asio::any_io_executor executor, RedisEndpoint endpoint, std::string name, Hooks hooks,
                     Timing timing)
    : executor_(std::move(executor)),
      endpoint_(std::move(endpoint)),
      name_(std::move(name)),
      hooks_(std::move(hooks)),
      timing_(timing),
      resolver_(executor_),
      retry_(executor_),
      connect_deadline_(executor_) {}

RedisLink::~RedisLink() {
    // Pending replies are handed nullptr while the context is freed: nobody must hear them.
    destroying_ = true;
    context_.reset();
}

void RedisLink::start() {
    if (!stopped_) connect();
}

void RedisLink::subscribe(std::vector<std::string> channels, MessageFn on_message) {
    channels_ = std::move(channels);
    on_message_ = std::move(on_message);
}

void RedisLink::log(const std::string& line, LogLevel level) const {
    if (hooks_.log) hooks_.log(level, "redis (" + name_ + "): " + line);
}

void RedisLink::connect() {
    pausing_ = false;
    const std::uint64_t attempt = ++attempt_;
    // hiredis 0.14 has no time-out of its own, and a host that drops our SYN, or a port that
    // accepts and never answers, would hold the attempt for ever.
    connect_deadline_.expires_after(timing_.connect_timeout);
    connect_deadline_.async_wait([this, attempt](const boost::system::error_code& ec) {
        if (ec || attempt != attempt_ || ready_) return;
        resolver_.cancel();
        context_.reset();
        dropped("no answer within " + std::to_string(timing_.connect_timeout.count()) + " ms");
    });
    if (!locate_) {
        target_ = RedisAddress{endpoint_.host, endpoint_.port};
        return resolve(attempt);
    }
    // A switch names the new master once the failover is over, while another Sentinel may
    // still name the old one, which answers ROLE as master until the Sentinels demote it
    // (seconds later, when it stayed up): asking again could land on it, so the announced
    // address is tried first, and only a later attempt asks.
    if (announced_) {
        target_ = *std::exchange(announced_, std::nullopt);
        return resolve(attempt);
    }
    locate_([this, attempt](std::optional<RedisAddress> found) {
        if (attempt != attempt_ || stopped_ || destroying_) return;
        if (!found) return dropped("no Sentinel could name the master");
        target_ = std::move(*found);
        resolve(attempt);
    });
}

void RedisLink::resolve(std::uint64_t attempt) {
    resolver_.async_resolve(
        target_.host, std::to_string(target_.port),
        [this, attempt](const boost::system::error_code& ec, const asio::ip::tcp::resolver::results_type& found) {
            if (attempt != attempt_ || stopped_ || destroying_) return;
            if (ec || found.empty()) return dropped("name not found: " + ec.message());
            const auto chosen = std::next(found.begin(), static_cast<std::ptrdiff_t>(next_address_ % found.size()));
            open(chosen->endpoint().address().to_string());
        });
}

void RedisLink::open(const std::string& address) {
    redisAsyncContext* raw = redisAsyncConnect(address.c_str(), target_.port);
    if (raw == nullptr) return dropped("out of memory");
    ContextPtr ac(raw);
    if (ac->err != 0) return dropped(ac->errstr);
    attach_to_asio(*ac, executor_);
    ac->data = this;
    redisAsyncSetConnectCallback(ac.get(), &RedisLink::on_connect);
    redisAsyncSetDisconnectCallback(ac.get(), &RedisLink::on_disconnect);
    context_ = std::move(ac);
}

void RedisLink::on_connect(const redisAsyncContext* ac, int status) {
    auto* link = static_cast<RedisLink*>(ac->data);
    if (link->destroying_) return;
    if (status != REDIS_OK) {
        // hiredis frees the context itself after this call.
        if (link->context_.get() == ac) static_cast<void>(link->context_.release());
        return link->dropped(ac->errstr != nullptr ? ac->errstr : "connection failed");
    }
    link->connected();
}

void RedisLink::on_disconnect(const redisAsyncContext* ac, int status) {
    auto* link = static_cast<RedisLink*>(ac->data);
    if (link->destroying_ || link->context_.get() != ac) return;  // we freed it ourselves
    static_cast<void>(link->context_.release());
    link->dropped(status == REDIS_OK ? "closed" : (ac->errstr != nullptr ? ac->errstr : "connection lost"));
}

void RedisLink::connected() {
    redisEnableKeepAlive(&context_->c);
    refusal_logged_ = false;
    handshake(Step::auth);
}

void RedisLink::handshake(Step step) {
    switch (step) {
        case Step::auth:
            if (endpoint_.password.empty()) return handshake(Step::ping);
            send(*context_, {"AUTH", endpoint_.password},
                 [this](const redisReply* r) { handshake_reply(r, "AUTH", Step::role); });
            return;
        case Step::ping:
            // Without a password nothing else might need a reply: "ready" must still mean that
            // Redis answered, not only that TCP connected.
            send(*context_, {"PING"}, [this](const redisReply* r) { handshake_reply(r, "PING", Step::role); });
            return;
        case Step::role:
            if (!timing_.expect_master) return handshake(Step::select);
            send(*context_, {"ROLE"}, [this](const redisReply* r) {
                if (r == nullptr) return;
                // A server that may not be asked (an older ACL) is taken at its word only when no
                // Sentinel stands behind the address: with Sentinels, a replica must be told apart.
                if (says_master(r) || (!locate_ && r->type == REDIS_REPLY_ERROR)) return handshake(Step::select);
                handshake_done(false, r->type == REDIS_REPLY_ERROR ? "ROLE refused: " + std::string(reply_text(r))
                                                                   : "not the master (a replica or a Sentinel)");
            });
            return;
        case Step::select: {
            if (endpoint_.db == 0) return handshake(Step::subscribe);
            const std::string db = std::to_string(endpoint_.db);
            send(*context_, {"SELECT", db},
                 [this](const redisReply* r) { handshake_reply(r, "SELECT", Step::subscribe); });
            return;
        }
        case Step::subscribe:
            if (channels_.empty()) return handshake_done(true, {});
            subscriptions_pending_ = channels_.size();
            return subscribe_all();
    }
}

void RedisLink::handshake_reply(const redisReply* r, const char* what, Step next) {
    if (r == nullptr) return;  // the connection went: on_disconnect or the deadline deals with it
    // Redis's own error text ("WRONGPASS ...", "NOAUTH ...") never holds the password.
    if (is_error(r)) return handshake_done(false, std::string(what) + " refused: " + std::string(reply_text(r)));
    handshake(next);
}

void RedisLink::subscribe_all() {
    std::vector<const char*> argv{"SUBSCRIBE"};
    std::vector<std::size_t> lens{9};
    for (const auto& c : channels_) {
        argv.push_back(c.data());
        lens.push_back(c.size());
    }
    redisAsyncCommandArgv(context_.get(), &RedisLink::on_subscription_reply, this, static_cast<int>(argv.size()),
                          argv.data(), lens.data());
}

void RedisLink::handshake_done(bool ok, const std::string& what) {
    if (!ok) {
        // Freed after the reply callback we are in returns (hiredis defers it).
        context_.reset();
        return dropped(what);
    }
    connect_deadline_.cancel();
    ready_ = true;
    probes_unanswered_ = 0;
    pause_ = FIRST_PAUSE;
    if (ever_ready_) ++reconnects_;
    if (!ever_ready_ || down_logged_) {
        log("connected to " + to_string(target_) + (endpoint_.db != 0 ? " db " + std::to_string(endpoint_.db) : ""));
    }
    ever_ready_ = true;
    down_logged_ = false;
    if (hooks_.ready) hooks_.ready();
}

void RedisLink::dropped(const std::string& why) {
    connect_deadline_.cancel();
    ++attempt_;
    const bool was_ready = ready_;
    ready_ = false;
    if (!was_ready) ++next_address_;
    if (!down_logged_) {
        log((was_ready ? "connection lost: " : "cannot connect to " + to_string(target_) + ": ") + why + " (retrying)",
            LogLevel::warning);
        down_logged_ = true;
    }
    if (was_ready && hooks_.lost) hooks_.lost();
    retry_later();
}

void RedisLink::probe() {
    if (!ready_ || !context_) return;
    // Whatever came since the last probe shows the connection alive: a busy subscriber may
    // reach a probe's answer only after a long line of messages, and is not dead for that.
    if (std::exchange(heard_, false)) probes_unanswered_ = 0;
    if (probes_unanswered_ >= MAX_UNANSWERED_PROBES) {
        return reset("no reply to " + std::to_string(probes_unanswered_) + " probes");
    }
    ++probes_unanswered_;
    if (!channels_.empty()) return subscribe_all();  // its replies come back through on_subscription_reply
    send(*context_, {"PING"}, [this](const redisReply* r) {
        if (r != nullptr) probes_unanswered_ = 0;
    });
}

void RedisLink::reset(const std::string& why) {
    if (!context_) return;
    context_.reset();
    dropped(why);
}

void RedisLink::move_to(const RedisAddress& to) {
    // Already there, or on the way there: nothing to do.
    if (stopped_ || (target_ == to && !pausing_)) return;
    announced_ = to;
    reconnect_now("the master moved to " + to_string(to));
}

void RedisLink::reconnect_now(const std::string& why) {
    resolver_.cancel();
    if (context_ || ready_) {
        context_.reset();
        dropped(why);
    }
    retry_.cancel();
    pause_ = FIRST_PAUSE;
    connect();
}

void RedisLink::stop() {
    stopped_ = true;
    ready_ = false;
    ++attempt_;
    retry_.cancel();
    connect_deadline_.cancel();
    resolver_.cancel();
    context_.reset();
}

void RedisLink::retry_later() {
    if (stopped_) return;
    pausing_ = true;
    retry_.expires_after(pause_);
    pause_ = std::min<std::chrono::milliseconds>(pause_ * 2, timing_.longest_pause);
    retry_.async_wait([this](const boost::system::error_code& ec) {
        if (!ec && !destroying_ && !context_) connect();
    });
}

bool RedisLink::command(const std::vector<std::string_view>& args, ReplyFn on_reply) {
    if (!ready_ || !context_) return false;
    return send(*context_, args, std::move(on_reply));
}

bool RedisLink::send(redisAsyncContext& ac, const std::vector<std::string_view>& args, ReplyFn on_reply) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lens;
    argv.reserve(args.size());
    lens.reserve(args.size());
    for (auto a : args) {
        argv.push_back(a.data());
        lens.push_back(a.size());
    }
    // The callback travels through hiredis as its private data and is owned again in the reply.
    auto fn = std::make_unique<ReplyFn>(std::move(on_reply));
    if (redisAsyncCommandArgv(&ac, &RedisLink::on_command_reply, fn.get(), static_cast<int>(argv.size()), argv.data(),
                              lens.data()) != REDIS_OK) {
        return false;
    }
    static_cast<void>(fn.release());
    return true;
}

void RedisLink::refused(std::string_view error) {
    // A command Redis refuses (a missing permission, a wrong type) is a set-up fault: said
    // once per connection, never once per command.
    if (refusal_logged_) return;
    refusal_logged_ = true;
    log("Redis refused a command: " + std::string(error), LogLevel::warning);
}

void RedisLink::on_command_reply(redisAsyncContext* ac, void* reply, void* privdata) {
    const std::unique_ptr<ReplyFn> fn(static_cast<ReplyFn*>(privdata));
    auto* link = static_cast<RedisLink*>(ac->data);
    if (link->destroying_) return;
    const auto* r = static_cast<const redisReply*>(reply);
    if (r != nullptr) link->heard_ = true;
    if (r != nullptr && r->type == REDIS_REPLY_ERROR && link->ready_) link->refused(reply_text(r));
    if (!*fn) return;
    // Nothing may unwind through hiredis's C frames.
    try {
        (*fn)(r);
    } catch (const std::exception& e) {
        link->log(std::string("reply handler failed: ") + e.what(), LogLevel::error);
    }
}

void RedisLink::on_subscription_reply(redisAsyncContext* ac, void* reply, void* privdata) {
    auto* link = static_cast<RedisLink*>(privdata);
    const auto* r = static_cast<const redisReply*>(reply);
    if (link->destroying_ || ac != link->context_.get() || r == nullptr) return;
    link->heard_ = true;
    if (r->type != REDIS_REPLY_ARRAY || r->elements != 3 || r->element[0]->type != REDIS_REPLY_STRING) return;
    const std::string_view kind = reply_text(r->element[0]);
    if (kind == "message") {
        if (r->element[1]->type != REDIS_REPLY_STRING || r->element[2]->type != REDIS_REPLY_STRING) return;
        if (!link->ready_ || !link->on_message_) return;
        try {
            link->on_message_(reply_text(r->element[1]), reply_text(r->element[2]));
        } catch (const std::exception& e) {
            link->log(std::string("message handler failed: ") + e.what(), LogLevel::error);
        }
    } else if (kind == "subscribe") {
        if (link->subscriptions_pending_ == 0) {
            link->probes_unanswered_ = 0;  // the answer to a probe
        } else if (--link->subscriptions_pending_ == 0) {
            link->handshake_done(true, {});
        }
    }
}

}  // namespace korvel::rooms
