#include "rooms/front/server.hpp"

#include "rooms/cluster/cluster.hpp"
#include "rooms/core/limits.hpp"
#include "rooms/front/hub.hpp"
#include "rooms/front/metrics_http.hpp"
#include "rooms/front/session.hpp"
#include "rooms/front/tls.hpp"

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
#include <unordered_map>

namespace korvel::rooms {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Whatever is still open this long after a stop request is dropped, so that the process
// exits within two seconds.
constexpr auto STOP_DEADLINE = std::chrono::milliseconds(1500);
// Descriptors kept out of the connection cap: the listeners, the metrics connections, the
// log, certificate reloads, Asio's own.
constexpr std::size_t SPARE_DESCRIPTORS = 64;
// Refused connections are summed up per address and reported at most this often.
constexpr auto REFUSAL_REPORT_PERIOD = std::chrono::minutes(1);
// Addresses named in one report; the rest are summed up together.
constexpr std::size_t MAX_REFUSAL_KEYS = 100;

}  // namespace

struct Server::Impl {
    // The metrics, the hub and the limits outlive the I/O context: sessions destroyed with the
    // context's pending handlers still refer to them.
    Hooks hooks;
    std::string cap_note;  // set while the limits are made, logged by run()
    Metrics metrics;
    Hub hub;
    ConnectionLimits limits;
    asio::io_context ioc{1};
    std::shared_ptr<asio::ssl::context> tls;
    tcp::acceptor acceptor{ioc};
    asio::signal_set stop_signals{ioc, SIGINT, SIGTERM};
    asio::signal_set reload_signal{ioc, SIGHUP};
    asio::steady_timer retry{ioc};
    asio::steady_timer deadline{ioc};
    asio::steady_timer refusal_report{ioc};
    std::unordered_map<std::string, std::uint64_t> refusals;  // since the last report
    bool reporting_refusals = false;
    std::optional<MetricsHttp> metrics_http;
    // Last, so that it goes first: its connections and timers live on the io_context.
    std::unique_ptr<Cluster> cluster;
    bool stopping = false;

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
          limits(o.max_connections_per_address, total_cap(o, cap_note)) {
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
                    [this] { return !stopping && acceptor.is_open(); });
            } catch (const boost::system::system_error& e) {
                throw StartError("cannot serve metrics on " + o.metrics_address + ":" + std::to_string(o.metrics_port) +
                                     ": " + e.code().message(),
                                 1);
            }
        }
        metrics.on_collect([this] { collect(); });
        if (!o.redis_url.empty()) start_cluster(o);
    }

    void start_cluster(const Options& o) {
        std::string error;
        auto endpoint = parse_redis_url(o.redis_url, error);
        if (!endpoint) throw StartError(error, 2);
        if (!o.redis_password_file.empty()) {
            try {
                endpoint->password = read_password_file(o.redis_password_file);
            } catch (const std::runtime_error& e) {
                throw StartError(e.what(), 2);
            }
        }
        ClusterConfig config{*endpoint, o.redis_liveness, std::chrono::milliseconds(5000), o.max_failed_joins,
                             std::chrono::duration_cast<std::chrono::milliseconds>(o.failed_join_window)};
        cluster = std::make_unique<Cluster>(
            ioc.get_executor(), std::move(config), hub.rooms(), [this](std::vector<Outgoing> out) { hub.deliver(out); },
            [this](const std::string& line) { hub.log(line); });
        hub.set_cluster(cluster.get());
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
        metrics.on_collect([this, &connected, &published, &received, &reconnects] {
            const Cluster::Stats st = cluster->stats();
            connected.Set(st.connected ? 1 : 0);
            Metrics::advance(published, st.published);
            Metrics::advance(received, st.received);
            Metrics::advance(reconnects, st.reconnects);
        });
    }

    void collect() {
        metrics.connections_open.Set(static_cast<double>(limits.open()));
        metrics.sessions.Set(static_cast<double>(hub.rooms().session_count()));
        const Rooms& rooms = hub.rooms();
        const std::size_t started = rooms.started_count();
        metrics.rooms_started.Set(static_cast<double>(started));
        metrics.rooms_waiting.Set(static_cast<double>(rooms.room_count() - started));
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
        acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
            if (stopping) return;
            if (ec) {
                // Out of descriptors, for instance: say so and try again shortly rather than spin.
                hub.log("accept failed: " + ec.message());
                retry.expires_after(std::chrono::milliseconds(100));
                retry.async_wait([this](boost::system::error_code e) {
                    if (!e) accept();
                });
                return;
            }
            admit(std::move(socket));
            accept();
        });
    }

    // Over a cap the socket is closed here, before any TLS work.
    void admit(tcp::socket socket) {
        boost::system::error_code ec;
        const auto peer = socket.remote_endpoint(ec);
        if (ec) return;  // already gone
        std::string key = address_key(peer.address());
        ConnectionLimits::Slot slot;
        switch (limits.admit(key, slot)) {
            case ConnectionLimits::Refusal::none: break;
            case ConnectionLimits::Refusal::per_address:
                metrics.refused_per_address.Increment();
                return refused(key, "per-address cap");
            case ConnectionLimits::Refusal::total:
                metrics.refused_total_cap.Increment();
                return refused(key, "total cap");
        }
        auto session = std::make_shared<Session>(std::move(socket), tls, hub, std::move(key), std::move(slot));
        session->start(hub.add(session));
    }

    // The first refusal is logged at once; the ones after it are summed up per address in one
    // line a minute, so that a flood of connections does not become a flood of log lines.
    void refused(const std::string& key, const char* why) {
        if (!reporting_refusals) {
            reporting_refusals = true;
            hub.log(std::string("connection refused from ") + key + ": " + why);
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
                hub.log("connections refused in the last minute: " + std::to_string(n) + " from " + what);
            }
            refusals.clear();
            arm_refusal_report();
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
        if (stopping) return;
        const Options& o = hub.options();
        try {
            tls = load_tls(o.cert_file, o.key_file);
            metrics.reloads_ok.Increment();
            hub.log("certificate reloaded");
        } catch (const std::exception& e) {
            metrics.reloads_failed.Increment();
            hub.log(std::string("certificate reload failed, keeping the current one: ") + e.what());
        }
    }

    void begin_stop() {
        if (stopping) return;
        stopping = true;
        hub.log("stopping");
        boost::system::error_code ignored;
        acceptor.close(ignored);
        if (metrics_http) metrics_http->stop();
        retry.cancel();
        refusal_report.cancel();
        stop_signals.cancel();
        reload_signal.cancel();
        deadline.expires_after(STOP_DEADLINE);
        deadline.async_wait([this](boost::system::error_code ec) {
            if (!ec) ioc.stop();
        });
        // Sessions still finishing their close handshakes keep the loop running by themselves,
        // each for at most its close grace; the deadline only catches what is left over.
        hub.shutdown([this] {
            deadline.cancel();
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
    s.hub.log("listening on " + s.acceptor.local_endpoint().address().to_string() + ":" + std::to_string(port()));
    if (s.metrics_http) {
        const auto m = s.metrics_http->local_endpoint();
        s.hub.log("metrics on " + m.address().to_string() + ":" + std::to_string(m.port()));
        s.metrics_http->start();
    }
    if (!s.cap_note.empty()) s.hub.log(s.cap_note);
    s.stop_signals.async_wait([&s](boost::system::error_code ec, int) {
        if (!ec) s.begin_stop();
    });
    s.wait_for_reload();
    s.accept();
    if (s.cluster) s.cluster->start();
    // Sessions catch what their own handlers throw; anything else that escapes is logged and
    // the loop goes on, rather than ending every room.
    for (;;) {
        try {
            s.ioc.run();
            break;
        } catch (const std::exception& e) {
            s.hub.log(std::string("unexpected error, carrying on: ") + e.what());
        }
    }
    s.hub.log("stopped (sessions=" + std::to_string(s.hub.session_count()) +
              " rooms=" + std::to_string(s.hub.room_count()) + ")");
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
