#include "rooms/front/server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <csignal>
#include <optional>
#include <sstream>
#include <unordered_map>

#include "rooms/cluster/cluster.hpp"
#include "rooms/core/limits.hpp"
#include "rooms/front/build_info.hpp"
#include "rooms/front/hub.hpp"
#include "rooms/front/metrics_http.hpp"
#include "rooms/front/proxy_reader.hpp"
#include "rooms/front/session.hpp"
#include "rooms/front/systemd_notify.hpp"
#include "rooms/front/tls.hpp"

namespace korvel::rooms {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Whatever is still open this long after the connections were told to close is dropped, so
// that the process exits within two seconds of the end of its drain.
constexpr auto STOP_DEADLINE = std::chrono::milliseconds(1500);
// How often a drain looks whether a room is still playing.
constexpr auto DRAIN_CHECK_PERIOD = std::chrono::milliseconds(100);
// How often systemd hears the rooms and connections (only when it listens).
constexpr auto STATUS_PERIOD = std::chrono::seconds(2);
// Descriptors kept out of the connection cap: the listeners, the metrics connections, the
// log, certificate reloads, Asio's own.
constexpr std::size_t SPARE_DESCRIPTORS = 64;
// The keep-alive sweep runs this many times per idle time-out (so a silent client is dropped
// within 5 % of it), but at least every second and at most every 10 ms.
constexpr int SWEEPS_PER_IDLE_TIMEOUT = 20;
// Refused connections are summed up per address and reported at most this often.
constexpr auto REFUSAL_REPORT_PERIOD = std::chrono::minutes(1);
// Addresses named in one report; the rest are summed up together.
constexpr std::size_t MAX_REFUSAL_KEYS = 100;
// Between attempts to accept again after a failure (out of descriptors, for instance).
constexpr auto ACCEPT_RETRY = std::chrono::milliseconds(100);

// An address as the log shows it: IPv4 peers of a dual-stack socket in their IPv4 form.
std::string shown(const asio::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
    return a.to_string();
}

// A listening address and port as one writes them to connect: IPv6 in brackets ("[::]:8443"),
// since its own colons would otherwise run into the port's.
std::string endpoint_text(const asio::ip::address& a, std::uint16_t port) {
    const std::string address = a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
    return address + ":" + std::to_string(port);
}

}  // namespace

struct Server::Impl {
    // The metrics, the hub and the limits outlive the I/O context: sessions destroyed with the
    // context's pending handlers still refer to them.
    Hooks hooks;
    std::string cap_note;  // set while the limits are made, logged by run()
    Metrics metrics;
    Hub hub;
    ConnectionLimits limits;
    ArrivalRate arrivals;
    Clock::time_point arrivals_pruned{};
    asio::io_context ioc{1};
    std::shared_ptr<asio::ssl::context> tls;
    tcp::acceptor acceptor{ioc};
    asio::signal_set stop_signals{ioc, SIGINT, SIGTERM};
    asio::signal_set reload_signal{ioc, SIGHUP};
    asio::steady_timer retry{ioc};
    asio::steady_timer stop_deadline{ioc};
    asio::steady_timer drain_deadline{ioc};
    asio::steady_timer drain_check{ioc};
    asio::steady_timer status_report{ioc};
    asio::steady_timer refusal_report{ioc};
    asio::steady_timer sweep{ioc};
    std::unordered_map<std::string, std::uint64_t> refusals;  // since the last report
    bool reporting_refusals = false;
    // Connections from a trusted proxy whose header is still on its way, each holding its
    // place under the total cap; by a number of their own, so that a stop can end them.
    struct PendingProxy {
        std::shared_ptr<ProxyReader> reader;
        ConnectionLimits::Slot slot;
        asio::ip::address proxy;
        std::chrono::steady_clock::time_point deadline;
    };
    std::unordered_map<std::uint64_t, PendingProxy> pending_proxies;
    std::uint64_t next_pending = 0;
    // An accept is waiting for the next connection; false while a failure is waited out, so
    // /healthz says the instance takes no one.
    bool accepting = false;
    bool accept_armed = false;  // an accept or its retry is pending
    std::optional<MetricsHttp> metrics_http;
    SystemdNotifier notifier;
    // Last, so that it goes first: its connections and timers live on the io_context.
    std::unique_ptr<Cluster> cluster;
    // running: accepting. draining (SIGTERM): not accepting, rooms that play go on, none starts.
    // stopping: every connection told 1001, the process about to exit.
    enum class Phase { running, draining, stopping };
    Phase phase = Phase::running;
    Clock::time_point drain_ends{};

    static std::size_t total_cap(const Options& o, std::string& note) {
        const std::size_t fds = raise_fd_limit();
        const std::size_t room = fds > 2 * SPARE_DESCRIPTORS ? fds - SPARE_DESCRIPTORS : fds / 2;
        if (o.max_connections <= room) return o.max_connections;
        note = "connection cap lowered to " + std::to_string(room) + " (open file limit " + std::to_string(fds) + ")";
        return room;
    }

    Impl(const Options& o, Log log, Hooks h)
        : hooks(std::move(h)),
          hub(o, std::move(log), metrics, hooks.codes),
          limits(o.max_connections_per_address, total_cap(o, cap_note)),
          arrivals(o.max_new_connections_per_address, NEW_CONNECTION_WINDOW) {
        try {
            tls = load_tls(o.cert_file, o.key_file);
        } catch (const TlsError& e) {
            throw StartError(e.what(), 2);
        }
        boost::system::error_code ec;
        const auto address = asio::ip::make_address(o.address, ec);
        if (ec) throw StartError("bad listening address " + o.address, 2);
        const tcp::endpoint endpoint(address, o.port);
        acceptor.open(endpoint.protocol(), ec);
        if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        // "::" serves IPv4 players too (as ::ffff:a.b.c.d), whatever the host's
        // net.ipv6.bindv6only says.
        if (!ec && address.is_v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
        if (!ec) acceptor.bind(endpoint, ec);
        if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec)
            throw StartError("cannot listen on " + o.address + ":" + std::to_string(o.port) + ": " + ec.message(), 1);

        if (!o.metrics_address.empty()) {
            const auto maddress = asio::ip::make_address(o.metrics_address, ec);
            if (ec) throw StartError("bad metrics address " + o.metrics_address, 2);
            try {
                metrics_http.emplace(
                    ioc, tcp::endpoint(maddress, o.metrics_port), [this] { return metrics.text(); },
                    [this] { return health(); });
            } catch (const boost::system::system_error& e) {
                throw StartError("cannot serve metrics on " + o.metrics_address + ":" + std::to_string(o.metrics_port) +
                                     ": " + e.code().message(),
                                 1);
            }
        }
        metrics.on_collect([this] { collect(); });
        add_state_metrics();
        if (!o.redis_url.empty() || !o.redis_sentinels.empty()) start_cluster(o);
    }

    static std::string password_from(const std::string& file) {
        if (file.empty()) return {};
        try {
            return read_password_file(file);
        } catch (const std::runtime_error& e) {
            throw StartError(e.what(), 2);
        }
    }

    // What /readyz answers and whether a drain is under way, as series: an alert can then
    // tell an instance that drains for too long, or that stays out of the pool, from one that
    // is merely down, and a dashboard can show them all at once.
    void add_state_metrics() {
        auto& r = metrics.registry();
        auto& ready = prometheus::BuildGauge()
                          .Name("korvel_rooms_ready")
                          .Help("1 while /readyz answers 200: accepting, and Redis reachable when shared")
                          .Register(r)
                          .Add({});
        auto& draining = prometheus::BuildGauge()
                             .Name("korvel_rooms_draining")
                             .Help("1 from SIGTERM until the rooms that were playing have ended")
                             .Register(r)
                             .Add({});
        metrics.on_collect([this, &ready, &draining] {
            ready.Set(health().not_ready.empty() ? 1 : 0);
            draining.Set(phase == Phase::draining ? 1 : 0);
        });
    }

    void start_cluster(const Options& o) {
        std::string error;
        std::optional<RedisEndpoint> endpoint = RedisEndpoint{};
        std::optional<SentinelConfig> sentinels;
        if (!o.redis_sentinels.empty()) {
            sentinels = SentinelConfig{parse_sentinel_list(o.redis_sentinels, error), o.redis_master,
                                       password_from(o.redis_sentinel_password_file)};
            if (sentinels->sentinels.empty()) throw StartError(error, 2);
        } else {
            endpoint = parse_redis_url(o.redis_url, error);
            if (!endpoint) throw StartError(error, 2);
        }
        endpoint->password = password_from(o.redis_password_file);
        ClusterConfig config{
            *endpoint,          std::move(sentinels),
            o.redis_liveness,   defaults::JOIN_TIMEOUT,
            o.max_failed_joins, std::chrono::duration_cast<std::chrono::milliseconds>(o.failed_join_window)};
        cluster = std::make_unique<Cluster>(ioc.get_executor(), std::move(config), hub.rooms(),
                                            [this](const std::string& line) { hub.log(line); });
        hub.share(*cluster);
        add_redis_metrics();
    }

    // The Redis side, present only with --redis.
    void add_redis_metrics() {
        auto& r = metrics.registry();
        auto& connected = prometheus::BuildGauge()
                              .Name("korvel_rooms_redis_connected")
                              .Help("1 while both Redis connections are up")
                              .Register(r)
                              .Add({});
        auto& messages = prometheus::BuildCounter()
                             .Name("korvel_rooms_redis_messages_total")
                             .Help("Pub/sub messages to and from other instances")
                             .Register(r);
        auto& published = messages.Add({{"direction", "published"}});
        auto& received = messages.Add({{"direction", "received"}});
        auto& reconnects = prometheus::BuildCounter()
                               .Name("korvel_rooms_redis_reconnects_total")
                               .Help("Redis connections made again after a loss")
                               .Register(r)
                               .Add({});
        auto& switches = prometheus::BuildCounter()
                             .Name("korvel_rooms_redis_master_switches_total")
                             .Help("Failovers to a new Redis master announced by the Sentinels")
                             .Register(r)
                             .Add({});
        auto& full = prometheus::BuildCounter()
                         .Name("korvel_rooms_redis_full_refusals_total")
                         .Help("Writes Redis refused at its maxmemory (the lockout is then counted here)")
                         .Register(r)
                         .Add({});
        metrics.on_collect([this, &connected, &published, &received, &reconnects, &switches, &full] {
            const Cluster::Stats st = cluster->stats();
            connected.Set(st.connected ? 1 : 0);
            Metrics::advance(published, st.published);
            Metrics::advance(received, st.received);
            Metrics::advance(reconnects, st.reconnects);
            Metrics::advance(switches, st.master_switches);
            Metrics::advance(full, st.full_refusals);
        });
    }

    void collect() {
        metrics.connections_open.Set(static_cast<double>(limits.open()));
        metrics.sessions.Set(static_cast<double>(hub.rooms().session_count()));
        const Rooms& rooms = hub.rooms();
        const std::size_t started = rooms.started_count();
        metrics.rooms_started.Set(static_cast<double>(started));
        metrics.rooms_waiting.Set(static_cast<double>(rooms.room_count() - started));
        metrics.queued_bytes.Set(static_cast<double>(hub.queued_bytes()));
        const RoomStats& st = rooms.stats();
        Metrics::advance(metrics.relays, st.relays);
        Metrics::advance(metrics.bad_requests, st.bad_requests);
        Metrics::advance(metrics.join_refusals, st.refused_joins);
        Metrics::advance(metrics.lockouts, st.lockouts);
        Metrics::advance(metrics.bytes_received, hub.traffic().received);
        Metrics::advance(metrics.bytes_sent, hub.traffic().sent);
        if (hooks.log_lines_dropped) Metrics::advance(metrics.log_lines_dropped, hooks.log_lines_dropped());
    }

    void accept() {
        accept_armed = true;
        try {
            acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
                accepting = false;
                accept_armed = false;
                if (phase != Phase::running) return;
                if (ec) {
                    // Out of descriptors, for instance: say so and try again shortly rather than spin.
                    hub.log(LogLevel::error, "accept failed: " + ec.message());
                    return retry_accept();
                }
                admit(std::move(socket));
                accept();
            });
            accepting = true;
        } catch (const std::exception& e) {
            accept_armed = false;
            hub.log(LogLevel::error, std::string("cannot wait for connections, trying again: ") + e.what());
            retry_accept();
        }
    }

    void retry_accept() {
        retry.expires_after(ACCEPT_RETRY);
        retry.async_wait([this](boost::system::error_code e) {
            accept_armed = false;
            if (!e && phase == Phase::running) accept();
        });
        accept_armed = true;
    }

    // The run loop caught an exception: if it cost the acceptor its pending accept, wait again.
    void keep_accepting() {
        if (phase == Phase::running && !accept_armed) accept();
    }

    // An exception while admitting one connection (SSL_new failing under memory pressure, say)
    // drops that connection alone: it is logged and counted, and accepting goes on.
    template <typename Work>
    void admission(const std::string& who, Work&& work) {
        try {
            work();
        } catch (const std::exception& e) {
            metrics.admission_faults.Increment();
            hub.log(LogLevel::error, "connection from " + who + " dropped while being admitted: " + e.what());
        }
    }

    // Over a cap the socket is closed here, before any TLS work. From a trusted proxy, the
    // client's own cap is applied once its header has said who the client is.
    void admit(tcp::socket socket) {
        boost::system::error_code ec;
        const auto peer = socket.remote_endpoint(ec);
        if (ec) return;  // already gone
        const auto handshake_deadline = std::chrono::steady_clock::now() + hub.options().handshake_timeout;
        const std::string address = shown(peer.address());
        admission(address, [&] {
            if (hub.options().proxy_protocol.contains(peer.address())) {
                return read_proxy_header(std::move(socket), peer.address(), handshake_deadline);
            }
            Arrival arrival{address, address_key(peer.address()), {}, handshake_deadline};
            if (!within_rate(arrival.key)) return;
            ConnectionLimits::Slot slot;
            if (!within_caps(limits.admit(arrival.key, slot), arrival.key)) return;
            start_session(std::move(socket), std::move(arrival), std::move(slot));
        });
    }

    void read_proxy_header(tcp::socket socket, const asio::ip::address& proxy,
                           std::chrono::steady_clock::time_point handshake_deadline) {
        ConnectionLimits::Slot slot;
        if (!within_caps(limits.admit_unknown(slot), address_key(proxy))) return;
        const std::uint64_t id = next_pending++;
        auto reader = std::make_shared<ProxyReader>(
            std::move(socket), handshake_deadline,
            [this, id](ProxyReader::Outcome outcome, tcp::socket&& s, const ProxyHeader& header, std::string after) {
                auto pending = pending_proxies.extract(id);
                if (pending.empty()) return;
                on_proxy_header(outcome, std::move(s), header, std::move(after), std::move(pending.mapped()));
            });
        pending_proxies.emplace(id, PendingProxy{reader, std::move(slot), proxy, handshake_deadline});
        reader->start();
    }

    void on_proxy_header(ProxyReader::Outcome outcome, tcp::socket socket, const ProxyHeader& header, std::string after,
                         PendingProxy pending) {
        const std::string proxy_key = address_key(pending.proxy);
        switch (outcome) {
            case ProxyReader::Outcome::read: break;
            case ProxyReader::Outcome::bad:
                metrics.proxy_header_bad.Increment();
                return refused(proxy_key, "bad PROXY header");
            case ProxyReader::Outcome::timeout:
                metrics.proxy_header_timeout.Increment();
                return refused(proxy_key, "no PROXY header in time");
            case ProxyReader::Outcome::closed:
                if (phase != Phase::running) return;
                metrics.proxy_header_closed.Increment();
                return refused(proxy_key, "closed before its PROXY header");
        }
        // A connection the proxy makes for itself (LOCAL: a health check) is counted under a key
        // of its own, apart from the players and free of the arrival rate: the proxy is trusted
        // and its checks must never be refused for what players do. Clients the proxy carries
        // but cannot name (UNKNOWN, UNIX, UDP) share one key per proxy: each is a player, but
        // nothing tells two of them apart, and a key per connection would let one client pass
        // every cap and the join lockout.
        Arrival arrival{shown(pending.proxy) + " (the proxy itself)", proxy_key + " (local)", std::move(after),
                        pending.deadline};
        if (header.tcp) {
            arrival.address = shown(header.tcp->source) + " via " + shown(pending.proxy);
            arrival.key = address_key(header.tcp->source);
        } else if (header.unnamed) {
            arrival.address = "an unnamed client via " + shown(pending.proxy);
            arrival.key = proxy_key + " (unnamed)";
        }
        if ((header.tcp || header.unnamed) && !within_rate(arrival.key)) return;
        admission(arrival.address, [&] {
            if (!within_caps(limits.assign(arrival.key, pending.slot), arrival.key)) return;
            start_session(std::move(socket), std::move(arrival), std::move(pending.slot));
        });
    }

    // Counts a new connection from `key`, or counts and logs its refusal; true when admitted.
    bool within_rate(const std::string& key) {
        if (arrivals.admit(key, Clock::now())) return true;
        metrics.refused_new_rate.Increment();
        refused(key, "new connections per address");
        return false;
    }

    // Counts and logs a refusal by a cap; true when there was none.
    bool within_caps(ConnectionLimits::Refusal refusal, const std::string& key) {
        switch (refusal) {
            case ConnectionLimits::Refusal::none: return true;
            case ConnectionLimits::Refusal::per_address:
                metrics.refused_per_address.Increment();
                refused(key, "per-address cap");
                return false;
            case ConnectionLimits::Refusal::total:
                metrics.refused_total_cap.Increment();
                refused(key, "total cap");
                return false;
        }
        return false;
    }

    void start_session(tcp::socket socket, Arrival arrival, ConnectionLimits::Slot slot) {
        // The session's socket is of the I/O context's own executor type, so that nothing on
        // its hot path goes through a type-erased executor: the descriptor moves over to one.
        boost::system::error_code ec;
        const auto protocol = socket.local_endpoint(ec).protocol();
        if (ec) return;  // already gone
        Session::Socket own(ioc.get_executor(), protocol, socket.release());
        auto session = std::make_shared<Session>(std::move(own), tls, hub, std::move(arrival), std::move(slot));
        session->start(hub.add(session));
    }

    // The first refusal is logged at once; the ones after it are summed up per address in one
    // line a minute, so that a flood of connections does not become a flood of log lines.
    void refused(const std::string& key, const char* why) {
        if (!reporting_refusals) {
            reporting_refusals = true;
            hub.log(LogLevel::warning, std::string("connection refused from ") + key + ": " + why);
            arm_refusal_report();
            return;
        }
        std::string what = key + " (" + why + ")";
        if (refusals.size() >= MAX_REFUSAL_KEYS && !refusals.contains(what)) {
            what = std::string("other addresses (") + why + ")";
        }
        ++refusals[what];
    }

    void arm_refusal_report() {
        refusal_report.expires_after(REFUSAL_REPORT_PERIOD);
        refusal_report.async_wait([this](boost::system::error_code ec) {
            if (ec) return;
            if (refusals.empty()) {
                reporting_refusals = false;
                return;
            }
            for (const auto& [what, n] : refusals) {
                hub.log(LogLevel::warning,
                        "connections refused in the last minute: " + std::to_string(n) + " from " + what);
            }
            refusals.clear();
            arm_refusal_report();
        });
    }

    void keep_alive() {
        const auto period =
            std::clamp<std::chrono::steady_clock::duration>(hub.options().idle_timeout / SWEEPS_PER_IDLE_TIMEOUT,
                                                            std::chrono::milliseconds(10), std::chrono::seconds(1));
        sweep.expires_after(period);
        sweep.async_wait([this](boost::system::error_code ec) {
            if (ec) return;
            const auto now = Clock::now();
            hub.check_idle(now);
            if (now - arrivals_pruned >= NEW_CONNECTION_WINDOW) {
                arrivals.forget_idle(now);
                arrivals_pruned = now;
            }
            keep_alive();
        });
    }

    void wait_for_reload() {
        reload_signal.async_wait([this](boost::system::error_code ec, int) {
            if (ec) return;
            reload();
            wait_for_reload();
        });
    }

    // New connections get the new context; running ones keep the one they started with.
    void reload() {
        if (phase == Phase::stopping) return;
        // systemd is told only while it counts this instance as running.
        const bool tell = phase == Phase::running;
        if (tell) notifier.reloading();
        const Options& o = hub.options();
        try {
            tls = load_tls(o.cert_file, o.key_file);
            metrics.reloads_ok.Increment();
            hub.log("certificate reloaded");
        } catch (const std::exception& e) {
            metrics.reloads_failed.Increment();
            hub.log(LogLevel::error, std::string("certificate reload failed, keeping the current one: ") + e.what());
        }
        if (tell) notifier.ready(status());
    }

    // What the health endpoints answer: one state for both, read where it is kept.
    HealthState health() const {
        HealthState h;
        if (phase == Phase::draining)
            h.not_live = "draining";
        else if (phase == Phase::stopping)
            h.not_live = "stopping";
        else if (!accepting)
            h.not_live = "not accepting";
        h.not_ready = h.not_live;
        if (h.not_ready.empty() && cluster && !cluster->ready()) h.not_ready = "redis unreachable";
        if (h.not_ready.empty() && cluster && cluster->full()) h.not_ready = "redis full (maxmemory)";
        return h;
    }

    // The line `systemctl status` shows.
    std::string status() const {
        const Rooms& rooms = hub.rooms();
        const std::string connections = std::to_string(limits.open()) + " connections";
        if (phase == Phase::running) {
            return std::to_string(rooms.room_count()) + " rooms (" + std::to_string(rooms.started_count()) +
                   " started), " + connections;
        }
        if (phase == Phase::draining) {
            const auto left =
                std::chrono::ceil<std::chrono::seconds>(std::max(drain_ends - Clock::now(), Clock::duration{}));
            return "draining: " + std::to_string(rooms.rooms_in_play()) + " rooms playing, " + connections + ", " +
                   std::to_string(left.count()) + " s left";
        }
        return "stopping: " + connections;
    }

    void report_status() {
        if (!notifier.enabled() || phase != Phase::running) return;
        notifier.status(status());
        status_report.expires_after(STATUS_PERIOD);
        status_report.async_wait([this](boost::system::error_code ec) {
            if (!ec) report_status();
        });
    }

    // SIGTERM drains; a second SIGTERM, or SIGINT, stops at once.
    void wait_for_stop_signal() {
        stop_signals.async_wait([this](boost::system::error_code ec, int sig) {
            if (ec) return;
            if (sig == SIGTERM && phase == Phase::running) {
                begin_drain();
                if (phase == Phase::draining) wait_for_stop_signal();
                return;
            }
            begin_stop();
        });
    }

    void stop_accepting() {
        boost::system::error_code ignored;
        acceptor.close(ignored);
        accepting = false;
        // Headers still awaited end now; their readers report back as closed.
        std::vector<std::shared_ptr<ProxyReader>> readers;
        for (const auto& [id, p] : pending_proxies) readers.push_back(p.reader);
        for (const auto& r : readers) r->cancel();
        retry.cancel();
    }

    // New players are refused (the listener is closed, so a load balancer sends them
    // elsewhere), and so is every "create" and "join"; the health endpoints say "draining".
    // Rooms that are playing go on until the last one ends or the drain time is over.
    void begin_drain() {
        if (phase != Phase::running) return;
        const auto drain = hub.options().drain;
        if (drain.count() == 0) return begin_stop();
        phase = Phase::draining;
        drain_ends = Clock::now() + drain;
        stop_accepting();
        hub.set_draining();
        status_report.cancel();
        const auto seconds = std::chrono::duration<double>(drain).count();
        std::ostringstream line;
        line << "draining: " << hub.rooms().rooms_in_play() << " rooms playing, closed in " << seconds
             << " s at the latest";
        hub.log(line.str());
        notifier.stopping(status());
        drain_deadline.expires_after(drain);
        drain_deadline.async_wait([this](boost::system::error_code ec) {
            if (ec || phase != Phase::draining) return;
            hub.log("drain time over: " + std::to_string(hub.rooms().rooms_in_play()) +
                    " rooms still playing are closed");
            begin_stop();
        });
        check_drain();
    }

    void check_drain() {
        if (phase != Phase::draining) return;
        if (hub.rooms().rooms_in_play() == 0) {
            hub.log("drain over: no room is playing");
            return begin_stop();
        }
        if (notifier.enabled()) notifier.status(status());
        drain_check.expires_after(DRAIN_CHECK_PERIOD);
        drain_check.async_wait([this](boost::system::error_code ec) {
            if (!ec) check_drain();
        });
    }

    // Every connection is told 1001 "going away", the health listener closes with whatever is
    // open on it, and the process exits.
    void begin_stop() {
        if (phase == Phase::stopping) return;
        const bool drained = phase == Phase::draining;
        phase = Phase::stopping;
        hub.log("stopping");
        if (!drained) notifier.stopping(status());
        stop_accepting();
        if (metrics_http) metrics_http->stop();
        refusal_report.cancel();
        sweep.cancel();
        status_report.cancel();
        drain_deadline.cancel();
        drain_check.cancel();
        stop_signals.cancel();
        reload_signal.cancel();
        stop_deadline.expires_after(STOP_DEADLINE);
        stop_deadline.async_wait([this](boost::system::error_code ec) {
            if (!ec) ioc.stop();
        });
        // Sessions still finishing their close handshakes keep the loop running by themselves,
        // each for at most its close grace; the deadline only catches what is left over.
        hub.shutdown([this] {
            stop_deadline.cancel();
            if (cluster) cluster->stop();
        });
    }
};

Server::Server(const Options& options, Log log, Hooks hooks)
    : impl_(std::make_unique<Impl>(options, std::move(log), std::move(hooks))) {}

Server::~Server() = default;

std::uint16_t Server::port() const { return impl_->acceptor.local_endpoint().port(); }

void Server::run() {
    Impl& s = *impl_;
    const BuildInfo build = build_info();
    s.hub.log("korvel-rooms " + std::string(build.version) + " (" + std::string(build.revision) + ") starting");
    s.hub.log("listening on " + endpoint_text(s.acceptor.local_endpoint().address(), port()));
    if (s.metrics_http) {
        const auto m = s.metrics_http->local_endpoint();
        s.hub.log("metrics on " + endpoint_text(m.address(), m.port()));
        s.metrics_http->start();
    }
    if (!s.cap_note.empty()) s.hub.log(LogLevel::warning, s.cap_note);
    s.wait_for_stop_signal();
    s.wait_for_reload();
    s.keep_alive();
    s.accept();
    if (s.cluster) s.cluster->start();
    s.notifier.ready(s.status());
    s.report_status();
    // Sessions catch what their own handlers throw; anything else that escapes is logged and
    // the loop goes on, rather than ending every room.
    for (;;) {
        try {
            s.ioc.run();
            break;
        } catch (const std::exception& e) {
            s.hub.log(LogLevel::error, std::string("unexpected error, carrying on: ") + e.what());
            s.keep_accepting();
        }
    }
    s.hub.log("stopped (sessions=" + std::to_string(s.hub.session_count()) +
              " rooms=" + std::to_string(s.hub.room_count()) + ")");
}

void Server::drain() {
    asio::post(impl_->ioc, [this] { impl_->begin_drain(); });
}

void Server::stop() {
    asio::post(impl_->ioc, [this] { impl_->begin_stop(); });
}

void Server::reload() {
    asio::post(impl_->ioc, [this] { impl_->reload(); });
}

Metrics& Server::metrics() { return impl_->metrics; }
std::size_t Server::session_count() const { return impl_->hub.session_count(); }
std::size_t Server::room_count() const { return impl_->hub.room_count(); }

}  // namespace korvel::rooms
