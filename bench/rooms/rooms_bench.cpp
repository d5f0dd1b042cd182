// korvel-rooms-bench: load generator for the room server. Opens N rooms of two TLS WebSocket
// clients on loopback, has every client relay a position 30 times a second for T seconds,
// then reports losses, reordering, relay latency and the server's CPU and memory.
//
//   korvel-rooms-bench [--rooms N] [--seconds T] [--threads K] [--rate R] [--tick-us U]
//                      [--server HOST:PORT --ca FILE [--server-pid PID]]
//                      [--server HOST:PORT [--server-pid PID]] [--redis-pid PID]
//                      [--server-exe PATH] [--server-arg ARG]... [--floor-exe PATH | --no-floor]
// Without --server it makes a throw-away certificate, starts korvel-rooms on a free port (with
// any --server-arg given, and its metrics on another) and stops it at the end. Besides losses
// and latency it reports the server's CPU per relay and, when the server is a measuring build
// (-DKORVEL_COUNT_ALLOCATIONS=ON: its metrics count allocations), its allocations per relay. With --server given twice (two instances
// sharing one Redis), each room's creator connects to the first and its joiner to the second,
// so that every relay crosses from one instance to the other; each --server-pid follows its
// --server, and --redis-pid adds Redis's own CPU to the report.
// When it starts the server itself, it then runs the same load against korvel-rooms-floor (the
// least a relay can do, relay_floor.cpp), prints its figures as floor_..., and the ratio of
// the server's CPU per relay to the floor's.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <nlohmann/json.hpp>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/rooms/rooms_server.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

struct Stats {
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    std::uint64_t reordered = 0;
    std::uint64_t peer_left = 0;
    std::vector<std::uint32_t> latency_us;
};

class Client : public std::enable_shared_from_this<Client> {
public:
    Client(asio::io_context& ioc, asio::ssl::context& tls, Stats& stats) : ws_(ioc, tls), stats_(stats) {}

    std::function<void(const nlohmann::json&)> on_control;  // messages other than relays

    // `from`: the local address to connect from, or unspecified for any.
    void connect(const tcp::endpoint& ep, const asio::ip::address& from, const std::string& host,
                 std::function<void(bool)> done) {
        SSL_set1_host(ws_.next_layer().native_handle(), host.c_str());
        auto self = shared_from_this();
        beast::get_lowest_layer(ws_).expires_after(30s);
        if (!from.is_unspecified()) {
            auto& sock = beast::get_lowest_layer(ws_).socket();
            beast::error_code ec;
            sock.open(ep.protocol(), ec);
            if (!ec) sock.bind(tcp::endpoint(from, 0), ec);
            if (ec) return done(false);
        }
        beast::get_lowest_layer(ws_).async_connect(ep, [self, host, done](beast::error_code ec) {
            if (ec) return done(false);
            beast::get_lowest_layer(self->ws_).socket().set_option(tcp::no_delay(true));  // as the game does
            self->ws_.next_layer().async_handshake(
                asio::ssl::stream_base::client, [self, host, done](beast::error_code e) {
                    if (e) return done(false);
                    beast::get_lowest_layer(self->ws_).expires_never();
                    self->ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
                    self->ws_.secure_prng(false);  // masks need no secrecy between a test and its own server
                    self->ws_.async_handshake(host, "/", [self, done](beast::error_code e2) {
                        if (e2) return done(false);
                        self->read();
                        done(true);
                    });
                });
        });
    }

    void send(std::string text) {
        queue_.push_back(std::move(text));
        if (!writing_) write();
    }

    // Sends this client's next relay. When the generator falls behind, the relays it missed are
    // skipped, not made up for with a burst (a game sends at most one per frame): relays_sent
    // then shows the shortfall.
    void relay(Clock::time_point now) {
        if (closing_) return;
        char text[160];
        const int n = std::snprintf(text, sizeof text,
                                    R"({"type": "relay", "payload": {"kind": "pos", "x": %lld, "y": 0, "t": %lld}})",
                                    static_cast<long long>(seq_out_++), static_cast<long long>(now_us()));
        send(std::string(text, static_cast<std::size_t>(n)));
        ++stats_.sent;
        do {
            next_ += period_;
        } while (next_ <= now);
    }

    Clock::time_point next_relay() const { return next_; }
    void set_first_relay(Clock::time_point at, Clock::duration period) {
        next_ = at;
        period_ = period;
    }

    void close(std::function<void()> done) {
        closing_ = true;
        ws_.async_close(websocket::close_code::normal,
                        [self = shared_from_this(), done](beast::error_code) { done(); });
    }

private:
    void write() {
        writing_ = true;
        ws_.async_write(asio::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->writing_ = false;
            self->queue_.pop_front();
            if (!ec && !self->queue_.empty()) self->write();
        });
    }

    void read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return;
            self->on_text(beast::buffers_to_string(self->buffer_.data()));
            self->buffer_.clear();
            self->read();
        });
    }

    void on_text(const std::string& text) {
        // Relays are by far the most messages: their two numbers are read straight from the text
        // the server wrote, so that the generator's own parsing does not crowd the server out.
        static constexpr std::string_view relay_prefix = R"({"type": "relay", )";
        if (text.starts_with(relay_prefix)) {
            const auto seq = number_after(text, R"("x": )");
            const auto t = number_after(text, R"("t": )");
            ++stats_.received;
            if (seq < expected_in_) {
                ++stats_.reordered;
            } else {
                expected_in_ = seq + 1;
            }
            stats_.latency_us.push_back(static_cast<std::uint32_t>(std::max<std::int64_t>(0, now_us() - t)));
            return;
        }
        const auto msg = nlohmann::json::parse(text, nullptr, false);
        if (msg.is_discarded() || !msg.is_object()) return;
        if (msg.value("type", "") == "peer_left") ++stats_.peer_left;
        if (on_control) on_control(msg);
    }

    static std::int64_t number_after(std::string_view text, std::string_view key) {
        const auto at = text.find(key);
        std::int64_t value = -1;
        if (at != std::string_view::npos) {
            const char* first = text.data() + at + key.size();
            std::from_chars(first, text.data() + text.size(), value);
        }
        return value;
    }

    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws_;
    Stats& stats_;
    beast::flat_buffer buffer_;
    std::deque<std::string> queue_;
    bool writing_ = false;
    bool closing_ = false;
    std::int64_t seq_out_ = 0;
    std::int64_t expected_in_ = 0;
    Clock::duration period_{};
    Clock::time_point next_{};
};

struct Config {
    int rooms = 500;
    double seconds = 60;
    int threads = 1;
    double rate = 30;
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    std::string ca;
    int server_pid = 0;
    // The joiners' instance, when not the creators' one.
    std::string host2;
    std::uint16_t port2 = 0;
    int server_pid2 = 0;
    int redis_pid = 0;
    Clock::duration tick = 1ms;  // how often each generator thread sends what is due
    std::string server_exe = KORVEL_ROOMS_EXE;
    std::vector<std::string> server_args;  // passed on to the server the bench starts
    std::uint16_t metrics_port = 0;        // of the server the bench starts
    // The least a relay can do (korvel-rooms-floor), run after the server under the same load.
    std::string floor_exe = KORVEL_ROOMS_FLOOR_EXE;
};

// One I/O thread's share of the rooms: connect, pair, relay, drain, close.
void run_worker(const Config& cfg, int first_room, int rooms, Clock::time_point relay_start, Stats& stats,
                std::atomic<int>& ready, std::atomic<bool>& failed) {
    asio::io_context ioc;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.load_verify_file(cfg.ca);
    tls.set_verify_mode(asio::ssl::verify_peer);
    const tcp::endpoint ep(asio::ip::make_address(cfg.host), cfg.port);
    const tcp::endpoint ep2 = cfg.port2 != 0 ? tcp::endpoint(asio::ip::make_address(cfg.host2), cfg.port2) : ep;
    std::vector<std::shared_ptr<Client>> clients;
    int started = 0;
    // Connect in waves so that the listen backlog never overflows.
    constexpr int WAVE = 50;
    for (int first = 0; first < rooms; first += WAVE) {
        int pending = 0;
        for (int r = first; r < std::min(rooms, first + WAVE); ++r) {
            auto a = std::make_shared<Client>(ioc, tls, stats);
            auto b = std::make_shared<Client>(ioc, tls, stats);
            clients.push_back(a);
            clients.push_back(b);
            a->on_control = [a, b, &started](const nlohmann::json& m) {
                const std::string type = m.value("type", "");
                if (type == "created") b->send(R"({"type": "join", "code": ")" + m.value("code", "") + "\"}");
                if (type == "start") ++started;
            };
            b->on_control = [&started](const nlohmann::json& m) {
                if (m.value("type", "") == "start") ++started;
            };
            pending += 2;
            auto connected = [&pending, &failed](bool ok) {
                if (!ok) failed = true;
                --pending;
            };
            // The room is created once both are connected, so that the join never finds its
            // sender still in the handshake.
            // On loopback each room comes from an address of its own, as two players at home would:
            // the server's per-address cap is meant for one household, not for a whole benchmark.
            asio::ip::address from;
            if (ep.address().is_loopback() && ep.address().is_v4()) {
                const int n = first_room + r;
                from = asio::ip::make_address_v4(asio::ip::address_v4::bytes_type{
                    127, 1, static_cast<unsigned char>(n / 250), static_cast<unsigned char>(n % 250 + 1)});
            }
            a->connect(ep, from, "localhost", [connected, a, b, ep2, from](bool ok) {
                connected(ok);
                if (!ok) return;
                b->connect(ep2, from, "localhost", [connected, a](bool ok2) {
                    connected(ok2);
                    if (ok2) a->send(R"({"type": "create"})");
                });
            });
        }
        while (pending > 0 && !failed) ioc.run_one_for(1s);
    }
    while (started < 2 * rooms && !failed && Clock::now() < relay_start) ioc.run_one_until(relay_start);
    if (started == 2 * rooms) ++ready;
    // Everyone begins together, each client at its own phase within the period.
    while (Clock::now() < relay_start) ioc.run_one_until(relay_start);
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / cfg.rate));
    const auto until =
        relay_start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(cfg.seconds));
    for (std::size_t i = 0; i < clients.size(); ++i) {
        clients[i]->set_first_relay(relay_start + period * static_cast<long>(i) / static_cast<long>(clients.size()),
                                    period);
    }
    // The generator works in ticks: each tick it handles whatever has arrived, sends the relays
    // that are due, then sleeps to the next tick. A thread woken for every message (a timer per
    // client, a wake-up per arrival) spent most of its time going to sleep and waking up, and
    // left less of the two cores to the server. A relay's arrival is thus seen up to one tick
    // late: the latencies reported are on the high side by at most a tick.
    // The clients fall due in index order, so a cursor going round finds them in turn.
    std::size_t cursor = 0;
    for (auto next_tick = relay_start; Clock::now() < until; next_tick += cfg.tick) {
        std::this_thread::sleep_until(next_tick);
        ioc.poll();
        const auto now = std::min(Clock::now(), until);
        for (std::size_t n = 0; n < clients.size() && clients[cursor]->next_relay() < now; ++n) {
            clients[cursor]->relay(now);
            cursor = (cursor + 1) % clients.size();
        }
        ioc.poll();
    }
    // The last relays drain: until everything sent has arrived, or 5 s.
    const auto drain_deadline = until + 5s;
    while (Clock::now() < until) ioc.run_one_until(until);
    while (stats.received < stats.sent && Clock::now() < drain_deadline) ioc.run_one_until(drain_deadline);
    int open = static_cast<int>(clients.size());
    for (auto& c : clients) c->close([&open] { --open; });
    const auto close_deadline = Clock::now() + 5s;
    while (open > 0 && Clock::now() < close_deadline) ioc.run_one_until(close_deadline);
}

// The server the bench starts itself, with the test certificates (a throw-away CA made for this
// run), port 0 and its metrics on another port of the kernel's choosing. It is ended at once
// when the load is over (the Child's SIGKILL): a bench that stops early must not wait out the
// server's drain.
std::unique_ptr<korvel::test::RoomsServer> start_server(Config& cfg) {
    std::vector<std::string> options = {"--metrics", "127.0.0.1:0"};
    options.insert(options.end(), cfg.server_args.begin(), cfg.server_args.end());
    auto server = std::make_unique<korvel::test::RoomsServer>(cfg.server_exe, options);
    cfg.ca = server->cert_pair().ca.string();
    cfg.port = server->port();
    cfg.metrics_port = server->metrics_port();
    cfg.server_pid = server->pid();
    return server;
}

// The server's count of its own allocations, from its metrics: only a measuring build has one
// (and the floor's metrics port closes without a word).
std::optional<double> server_allocations(std::uint16_t metrics_port) {
    if (metrics_port == 0) return std::nullopt;
    try {
        const auto metrics = korvel::test::parse_metrics(korvel::test::http_get(metrics_port, "/metrics").body);
        const auto count = metrics.find("korvel_rooms_allocations_total");
        if (count == metrics.end()) return std::nullopt;
        return count->second;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

double own_cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    const auto secs = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return secs(u.ru_utime) + secs(u.ru_stime);
}

// CPU seconds used so far by a process.
double cpu_seconds(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string content((std::istreambuf_iterator<char>(f)), {});
    std::istringstream in(content.substr(content.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double status_mb(int pid, const std::string& key) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(f, line);) {
        if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
    }
    return -1;
}

double percentile_ms(std::vector<std::uint32_t>& v, double p) {
    if (v.empty()) return 0;
    const auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
    return v[k] / 1000.0;
}

// One load against one server: the bench's own start of `cfg.server_exe` unless cfg names a
// running one. Every line printed begins with `P`. Returns the server's CPU per relay (0 when
// unknown).
double run_load(Config cfg, const char* P) {
    std::unique_ptr<korvel::test::RoomsServer> own;
    if (cfg.port == 0) own = start_server(cfg);
    std::cout << P << "rooms: " << cfg.rooms << ", clients: " << 2 * cfg.rooms << ", seconds: " << cfg.seconds
              << ", relays per second per client: " << cfg.rate << ", server: " << cfg.host << ":" << cfg.port
              << (cfg.port2 != 0 ? ", joiners' server: " + cfg.host2 + ":" + std::to_string(cfg.port2) : std::string())
              << std::endl;

    std::vector<Stats> stats(static_cast<std::size_t>(cfg.threads));
    std::atomic<int> ready{0};
    std::atomic<bool> failed{false};
    // Setting up 500 rooms takes a few seconds; the relays start together afterwards.
    const auto relay_start = Clock::now() + 5s + std::chrono::milliseconds(cfg.rooms * 10);
    std::vector<std::thread> workers;
    int first_room = 0;
    for (int t = 0; t < cfg.threads; ++t) {
        const int share = cfg.rooms / cfg.threads + (t < cfg.rooms % cfg.threads ? 1 : 0);
        workers.emplace_back(run_worker, std::cref(cfg), first_room, share, relay_start,
                             std::ref(stats[static_cast<std::size_t>(t)]), std::ref(ready), std::ref(failed));
        first_room += share;
    }
    std::this_thread::sleep_until(relay_start);
    if (ready != cfg.threads) std::cout << "warning: not every room was ready when the relays began" << std::endl;
    const auto allocations0 = server_allocations(cfg.metrics_port);
    const double cpu0 = cfg.server_pid ? cpu_seconds(cfg.server_pid) : 0;
    const double cpu2_0 = cfg.server_pid2 ? cpu_seconds(cfg.server_pid2) : 0;
    const double redis0 = cfg.redis_pid ? cpu_seconds(cfg.redis_pid) : 0;
    const double own0 = own_cpu_seconds();
    std::this_thread::sleep_until(relay_start + std::chrono::duration_cast<Clock::duration>(
                                                    std::chrono::duration<double>(std::min(cfg.seconds, 10.0))));
    if (cfg.server_pid) std::cout << P << "server_rss_after_warmup_mb: " << status_mb(cfg.server_pid, "VmRSS") << std::endl;
    std::this_thread::sleep_until(
        relay_start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(cfg.seconds)));
    const double cpu1 = cfg.server_pid ? cpu_seconds(cfg.server_pid) : 0;
    const double cpu2_1 = cfg.server_pid2 ? cpu_seconds(cfg.server_pid2) : 0;
    const double redis1 = cfg.redis_pid ? cpu_seconds(cfg.redis_pid) : 0;
    const double own1 = own_cpu_seconds();
    const auto allocations1 = server_allocations(cfg.metrics_port);
    if (cfg.server_pid) std::cout << P << "server_rss_at_end_mb: " << status_mb(cfg.server_pid, "VmRSS") << std::endl;
    for (auto& w : workers) w.join();
    if (failed) std::cout << "warning: some connections failed" << std::endl;

    Stats all;
    for (auto& s : stats) {
        all.sent += s.sent;
        all.received += s.received;
        all.reordered += s.reordered;
        all.peer_left += s.peer_left;
        all.latency_us.insert(all.latency_us.end(), s.latency_us.begin(), s.latency_us.end());
    }
    std::printf("%sgenerator_cpu_percent: %.1f\n", P, 100.0 * (own1 - own0) / cfg.seconds);
    std::printf("%speer_left_received: %llu\n", P, static_cast<unsigned long long>(all.peer_left));
    const double p50 = percentile_ms(all.latency_us, 0.50);
    const double p99 = percentile_ms(all.latency_us, 0.99);
    std::printf("%srelays_sent: %llu\n", P, static_cast<unsigned long long>(all.sent));
    std::printf("%srelays_received: %llu\n", P, static_cast<unsigned long long>(all.received));
    std::printf("%slost: %llu\n", P, static_cast<unsigned long long>(all.sent > all.received ? all.sent - all.received : 0));
    std::printf("%sreordered: %llu\n", P, static_cast<unsigned long long>(all.reordered));
    std::printf("%slatency_p50_ms: %.3f\n", P, p50);
    std::printf("%slatency_p99_ms: %.3f\n", P, p99);
    // Per relay delivered: what one more relay costs the server, the figure to compare builds by.
    const double relays = static_cast<double>(std::max<std::uint64_t>(all.received, 1));
    double per_relay = 0;
    if (cfg.server_pid) {
        per_relay = 1e6 * (cpu1 - cpu0) / relays;
        std::printf("%sserver_cpu_percent: %.1f\n", P, 100.0 * (cpu1 - cpu0) / cfg.seconds);
        std::printf("%sserver_cpu_us_per_relay: %.2f\n", P, 1e6 * (cpu1 - cpu0) / relays);
        std::printf("%sserver_peak_rss_mb: %.1f\n", P, status_mb(cfg.server_pid, "VmHWM"));
    } else {
        std::printf("%sserver_cpu_percent: unknown\nserver_cpu_us_per_relay: unknown\nserver_peak_rss_mb: unknown\n", P);
    }
    if (allocations0 && allocations1) {
        std::printf("%sserver_allocations_per_relay: %.3f\n", P, (*allocations1 - *allocations0) / relays);
    }
    if (cfg.server_pid2) {
        std::printf("%sserver2_cpu_percent: %.1f\n", P, 100.0 * (cpu2_1 - cpu2_0) / cfg.seconds);
        std::printf("%sserver2_cpu_us_per_relay: %.2f\n", P, 1e6 * (cpu2_1 - cpu2_0) / relays);
        std::printf("%sserver2_peak_rss_mb: %.1f\n", P, status_mb(cfg.server_pid2, "VmHWM"));
    }
    if (cfg.redis_pid) std::printf("%sredis_cpu_percent: %.1f\n", P, 100.0 * (redis1 - redis0) / cfg.seconds);
    return per_relay;
}

}  // namespace

int main(int argc, char** argv) {
    Config cfg;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
            return argv[++i];
        };
        if (a == "--rooms")
            cfg.rooms = std::stoi(value());
        else if (a == "--seconds")
            cfg.seconds = std::stod(value());
        else if (a == "--threads")
            cfg.threads = std::max(1, std::stoi(value()));
        else if (a == "--rate")
            cfg.rate = std::stod(value());
        else if (a == "--tick-us")
            cfg.tick = std::chrono::microseconds(std::max(1, std::stoi(value())));
        else if (a == "--ca")
            cfg.ca = value();
        else if (a == "--server-pid")
            (cfg.port2 != 0 ? cfg.server_pid2 : cfg.server_pid) = std::stoi(value());
        else if (a == "--redis-pid")
            cfg.redis_pid = std::stoi(value());
        else if (a == "--server-exe")
            cfg.server_exe = value();
        else if (a == "--floor-exe")
            cfg.floor_exe = value();
        else if (a == "--no-floor")
            cfg.floor_exe.clear();
        else if (a == "--server-arg")
            cfg.server_args.push_back(value());
        else if (a == "--server") {
            const std::string hp = value();
            const bool second = cfg.port != 0;
            (second ? cfg.host2 : cfg.host) = hp.substr(0, hp.rfind(':'));
            (second ? cfg.port2 : cfg.port) = static_cast<std::uint16_t>(std::stoi(hp.substr(hp.rfind(':') + 1)));
        } else {
            std::cerr << "usage: korvel-rooms-bench [--rooms N] [--seconds T] [--threads K] [--rate R] [--tick-us U]\n"
                         "       [--server HOST:PORT --ca FILE [--server-pid PID]] [--server-exe PATH]\n"
                         "       [--server HOST:PORT [--server-pid PID]] [--redis-pid PID] [--server-arg ARG]...\n"
                         "       [--floor-exe PATH | --no-floor]\n";
            return a == "--help" ? 0 : 2;
        }
    }
    const bool own_server = cfg.port == 0;
    const double server = run_load(cfg, "");
    // The floor under the same load, just after: the ratio of the two is the distance to it.
    if (own_server && !cfg.floor_exe.empty()) {
        Config floor = cfg;
        floor.server_exe = cfg.floor_exe;
        floor.server_args.clear();
        const double least = run_load(floor, "floor_");
        if (server > 0 && least > 0) std::printf("server_to_floor_cpu_ratio: %.3f\n", server / least);
    }
    return 0;
}
