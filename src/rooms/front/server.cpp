#include "rooms/front/server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <csignal>
#include <optional>
#include <sstream>

#include "rooms/cluster/cluster.hpp"
#include "rooms/core/limits.hpp"
#include "rooms/front/build_info.hpp"
#include "rooms/front/hub.hpp"
#include "rooms/front/listener.hpp"
#include "rooms/front/metrics_http.hpp"
#include "rooms/front/server_metrics.hpp"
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
// The keep-alive sweep runs this many times per idle time-out (so a silent client is dropped
// within 5 % of it), but at least every second and at most every 10 ms.
constexpr int SWEEPS_PER_IDLE_TIMEOUT = 20;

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
    asio::io_context ioc{1};
    // Replaced by a reload; the listener hands the current one to each new session.
    std::shared_ptr<asio::ssl::context> tls;
    Listener listener;
    asio::signal_set stop_signals{ioc, SIGINT, SIGTERM};
    asio::signal_set reload_signal{ioc, SIGHUP};
    asio::steady_timer stop_deadline{ioc};
    asio::steady_timer drain_deadline{ioc};
    asio::steady_timer drain_check{ioc};
    asio::steady_timer status_report{ioc};
    asio::steady_timer sweep{ioc};
    std::optional<MetricsHttp> metrics_http;
    SystemdNotifier notifier;
    // Last, so that it goes first: its connections and timers live on the io_context.
    std::unique_ptr<Cluster> cluster;
    // running: accepting. draining (SIGTERM): not accepting, rooms that play go on, none starts.
    // stopping: every connection told 1001, the process about to exit.
    enum class Phase { running, draining, stopping };
    Phase phase = Phase::running;
    Clock::time_point drain_ends{};

    Impl(const Options& o, Log log, Hooks h)
        : hooks(std::move(h)),
          hub(o, std::move(log), metrics, hooks.codes),
          limits(o.max_connections_per_address, connection_cap(o, cap_note)),
          arrivals(o.max_new_connections_per_address, NEW_CONNECTION_WINDOW),
          tls(tls_from(o)),
          listener(ioc, o, hub, metrics, limits, arrivals, tls, [this] { return phase == Phase::running; }) {
        boost::system::error_code ec;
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
        add_front_metrics(metrics, hub, limits, hooks.log_lines_dropped);
        add_state_metrics(
            metrics, [this] { return health().not_ready.empty(); }, [this] { return phase == Phase::draining; });
        if (!o.redis_url.empty() || !o.redis_sentinels.empty()) start_cluster(o);
    }

    static std::shared_ptr<asio::ssl::context> tls_from(const Options& o) {
        try {
            return load_tls(o.cert_file, o.key_file);
        } catch (const TlsError& e) {
            throw StartError(e.what(), 2);
        }
    }

    static std::string password_from(const std::string& file) {
        if (file.empty()) return {};
        try {
            return read_password_file(file);
        } catch (const std::runtime_error& e) {
            throw StartError(e.what(), 2);
        }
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
        add_redis_metrics(metrics, *cluster);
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
            listener.forget_idle_arrivals(now);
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
        else if (!listener.accepting())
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

    // New players are refused (the listener is closed, so a load balancer sends them
    // elsewhere), and so is every "create" and "join"; the health endpoints say "draining".
    // Rooms that are playing go on until the last one ends or the drain time is over.
    void begin_drain() {
        if (phase != Phase::running) return;
        const auto drain = hub.options().drain;
        if (drain.count() == 0) return begin_stop();
        phase = Phase::draining;
        drain_ends = Clock::now() + drain;
        listener.stop_accepting();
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
        listener.stop_accepting();
        if (metrics_http) metrics_http->stop();
        listener.stop_reports();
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

std::uint16_t Server::port() const { return impl_->listener.port(); }

void Server::run() {
    Impl& s = *impl_;
    const BuildInfo build = build_info();
    s.hub.log("korvel-rooms " + std::string(build.version) + " (" + std::string(build.revision) + ") starting");
    s.hub.log("listening on " + endpoint_text(s.listener.local_endpoint().address(), port()));
    if (s.metrics_http) {
        const auto m = s.metrics_http->local_endpoint();
        s.hub.log("metrics on " + endpoint_text(m.address(), m.port()));
        s.metrics_http->start();
    }
    if (!s.cap_note.empty()) s.hub.log(LogLevel::warning, s.cap_note);
    s.wait_for_stop_signal();
    s.wait_for_reload();
    s.keep_alive();
    s.listener.accept();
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
            s.listener.keep_accepting();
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
