// One connection to Redis that keeps itself up: it looks the host name up with Asio's resolver
// and connects hiredis to the address it found, on the server's io_context (through
// redis_events), so the server's one I/O thread never waits on a name server. It then
// authenticates with the password read from a file (or, without one, sends a PING), selects the
// database and subscribes; one deadline covers the whole of that, so "ready" always means Redis
// answered. After a failure it connects again with a growing pause (0.1 s doubling up to 2 s).
// Its owner hears "ready" each time the connection is usable again and "lost" once per loss;
// the log gets one line per change of state, never one per attempt, and never the password.
//
// Once authenticated it asks ROLE, and a server that says it is a replica (or a Sentinel) is not
// used: after a failover the old master may still answer at the old address. Behind Sentinels,
// the address itself comes from a `locate` hook asked before every attempt, and move_to()
// follows a master that moved at once, without waiting out the pause.
//
// A command sent while the link is down is refused at once (false), never queued: the caller
// answers its client with an error instead of leaving it waiting.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rooms/cluster/sentinel_reply.hpp"
#include "rooms/core/log.hpp"

struct redisAsyncContext;
struct redisReply;

namespace korvel::rooms {

// Where Redis is: from `redis://HOST:PORT[/DB]`; the password comes from a file, never the URL.
struct RedisEndpoint {
    std::string host;
    std::uint16_t port = 6379;
    int db = 0;
    std::string password;  // empty: no AUTH
};

// Empty result and `error` set for a URL we do not take (user or password in it included).
std::optional<RedisEndpoint> parse_redis_url(std::string_view url, std::string& error);
// The first line of the file, without its line end. Throws std::runtime_error naming the file
// (never its content) when it cannot be read or is empty.
std::string read_password_file(const std::string& path);
// A string reply's text; empty for no reply or a reply of any other type.
std::string_view string_reply(const redisReply* r);

// What the cluster asks of a connection to Redis: RedisLink below, or in tests a stand-in that
// answers from a script, so that the cluster's own logic runs without a server.
class RedisConnection {
public:
    // nullptr: no reply came (the connection was lost, or the link is being destroyed).
    using ReplyFn = std::function<void(const redisReply*)>;
    // One pub/sub message on a subscribed channel: the channel's name and the message's bytes.
    using MessageFn = std::function<void(std::string_view channel, std::string_view message)>;
    using Log = Logger;

    struct Hooks {
        std::function<void()> ready;  // connected, authenticated, database selected, subscribed
        std::function<void()> lost;   // was ready, is not any more
        Log log;
    };

    // Where the master is now (nothing: nobody could say), handed to `found`; asked before every
    // attempt when set. Without it the link connects to its endpoint's host, looked up again on
    // every attempt so that a name moved by a failover is followed.
    using Found = std::function<void(std::optional<RedisAddress>)>;
    using Locate = std::function<void(Found found)>;

    struct Timing {
        // From the start of the name lookup to the handshake's last reply.
        std::chrono::milliseconds connect_timeout{3000};
        // The pause between attempts doubles from 0.1 s up to this.
        std::chrono::milliseconds longest_pause{2000};
        // Ask ROLE and keep only a master (false for a link to a Sentinel, which is none).
        bool expect_master = true;
    };

    RedisConnection() = default;
    RedisConnection(const RedisConnection&) = delete;
    RedisConnection& operator=(const RedisConnection&) = delete;
    virtual ~RedisConnection() = default;

    // Before start(): take the address from `locate`, and accept only a server whose ROLE says
    // master (without it, a ROLE that the server refuses to answer is let pass).
    virtual void locate_with(Locate locate) = 0;
    virtual void start() = 0;
    virtual bool ready() const = 0;
    // Sends one command, its arguments passed as binary-safe strings. False when not ready.
    virtual bool command(const std::vector<std::string_view>& args, ReplyFn on_reply = {}) = 0;
    // Makes this a subscriber connection: after every (re)connection it subscribes to `channels`
    // before saying "ready", and hands each message to `on_message`.
    virtual void subscribe(std::vector<std::string> channels, MessageFn on_message) = 0;
    // For an owner that calls it at a steady pace while the link is up (see RedisLink).
    virtual void probe() = 0;
    // The master is now at `to`.
    virtual void move_to(const RedisAddress& to) = 0;
    // For good: closes the connection (pending replies hear nullptr) and never connects again.
    virtual void stop() = 0;
    virtual std::uint64_t reconnects() const = 0;
};

class RedisLink final : public RedisConnection {
public:
    RedisLink(boost::asio::any_io_executor executor, RedisEndpoint endpoint, std::string name, Hooks hooks,
              Timing timing);
    RedisLink(boost::asio::any_io_executor executor, RedisEndpoint endpoint, std::string name, Hooks hooks)
        : RedisLink(std::move(executor), std::move(endpoint), std::move(name), std::move(hooks), Timing{}) {}
    ~RedisLink() override;

    void locate_with(Locate locate) override { locate_ = std::move(locate); }
    void start() override;
    bool ready() const override { return ready_; }
    bool command(const std::vector<std::string_view>& args, ReplyFn on_reply = {}) override;
    void subscribe(std::vector<std::string> channels, MessageFn on_message) override;

    // For an owner that calls it at a steady pace while the link is up: sends a PING, or on a
    // subscriber connection SUBSCRIBE to its channels again, which Redis answers the same way
    // (hiredis 0.14 drops the PONG of a subscribed connection). When three calls in a row
    // find neither an answer nor anything else received since the call before, the connection
    // is dead even if TCP has not said so (a frozen Redis, a stalled proxy): it is dropped and
    // made again.
    void probe() override;
    // Drops the connection and connects again (after the usual pause): for an owner that saw no
    // reply for too long, as a half-open TCP connection gives none and no error either.
    void reset(const std::string& why);
    // The master is now at `to`: unless already connected there, drops the connection (or the
    // attempt under way) and connects again at once.
    void move_to(const RedisAddress& to) override;
    void stop() override;

    std::uint64_t reconnects() const override { return reconnects_; }

private:
    struct Free {
        void operator()(redisAsyncContext* ac) const;
    };
    using ContextPtr = std::unique_ptr<redisAsyncContext, Free>;

    static void on_connect(const redisAsyncContext* ac, int status);
    static void on_disconnect(const redisAsyncContext* ac, int status);
    static void on_command_reply(redisAsyncContext* ac, void* reply, void* privdata);
    static void on_subscription_reply(redisAsyncContext* ac, void* reply, void* privdata);

    // The handshake, each step started by the previous one's reply.
    enum class Step { auth, ping, role, select, subscribe };

    void connect();
    void resolve(std::uint64_t attempt);
    void open(const std::string& address);
    void reconnect_now(const std::string& why);
    void connected();
    void handshake(Step step);
    void handshake_reply(const redisReply* r, const char* what, Step next);
    void handshake_done(bool ok, const std::string& what);
    void subscribe_all();
    void dropped(const std::string& why);
    void retry_later();
    bool send(redisAsyncContext& ac, const std::vector<std::string_view>& args, ReplyFn on_reply);
    void refused(std::string_view error);
    void log(const std::string& line, LogLevel level = LogLevel::info) const;

    boost::asio::any_io_executor executor_;
    RedisEndpoint endpoint_;
    Locate locate_;
    RedisAddress target_;  // this attempt's or this connection's server
    std::optional<RedisAddress> announced_;  // where a switch said the master went: tried next
    std::string name_;
    Hooks hooks_;
    Timing timing_;
    ContextPtr context_;
    boost::asio::ip::tcp::resolver resolver_;
    boost::asio::steady_timer retry_;
    boost::asio::steady_timer connect_deadline_;
    std::chrono::milliseconds pause_{100};
    std::vector<std::string> channels_;
    MessageFn on_message_;
    // Each attempt's number: a lookup or deadline that outlived its attempt does nothing.
    std::uint64_t attempt_ = 0;
    // Which of the looked-up addresses the next attempt uses: they are tried in turn.
    std::size_t next_address_ = 0;
    int probes_unanswered_ = 0;
    bool heard_ = false;  // a reply or a message came since the last probe
    bool ready_ = false;
    bool ever_ready_ = false;
    bool down_logged_ = false;
    bool refusal_logged_ = false;
    bool destroying_ = false;
    bool stopped_ = false;
    bool pausing_ = false;  // between a failure and the next attempt
    std::size_t subscriptions_pending_ = 0;
    std::uint64_t reconnects_ = 0;
};

}  // namespace korvel::rooms
