// The real korvel-rooms under 2,000 clients that stop reading while their partners send
// large relays just under the rate limit: each such reader is closed once what waits for it
// passes the byte limits (1008, its partner told "peer_left"), the server's resident memory
// stays under the bound worked out in docs/operating.md ("Limits"), and a real room beside
// them relays throughout with nothing lost. Loopback only; each pair comes from an address of its
// own (127.3.x.y), as players at home would.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protocol/messages.hpp"
#include "support/pki.hpp"
#include "support/proc.hpp"
#include "support/rooms/room_steps.hpp"
#include "support/rooms/rooms_server.hpp"
#include "support/tree.hpp"

namespace korvel::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using korvel::protocol::Json;
using namespace std::chrono_literals;

constexpr int PAIRS = 2000;
// A relay of nearly the largest message (4096 bytes), already in the text form it is relayed
// in: what the server holds for a reader is what the partner sent, byte for byte.
const std::string BIG_RELAY =
    R"({"type": "relay", "payload": {"kind": "pos", "pad": ")" + std::string(4000, 'p') + "\"}}";

// One connection of the load, driven on a shared I/O context.
class LoadClient : public std::enable_shared_from_this<LoadClient> {
public:
    using OnMessage = std::function<void(const std::string&)>;

    LoadClient(asio::io_context& ioc, asio::ssl::context& tls) : ws_(ioc, tls) {}

    // `receive_buffer`: the kernel's receive buffer for this client, 0 for the default.
    void connect(std::uint16_t port, const std::string& from, int receive_buffer, std::function<void(bool)> done) {
        SSL_set1_host(ws_.next_layer().native_handle(), "localhost");
        auto& sock = beast::get_lowest_layer(ws_);
        beast::error_code ec;
        sock.open(tcp::v4(), ec);
        if (!ec && receive_buffer > 0) sock.set_option(asio::socket_base::receive_buffer_size(receive_buffer), ec);
        if (!ec) sock.bind(tcp::endpoint(asio::ip::make_address(from), 0), ec);
        if (ec) return done(false);
        sock.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), [self = shared_from_this(), port,
                                                                                      done](auto ec1) {
            if (ec1) return done(false);
            self->ws_.next_layer().async_handshake(asio::ssl::stream_base::client, [self, port, done](auto ec2) {
                if (ec2) return done(false);
                self->ws_.async_handshake("localhost:" + std::to_string(port), "/", [self, done](auto ec3) {
                    self->open_ = !ec3;
                    done(!ec3);
                });
            });
        });
    }

    // Reads messages while `on_message` keeps the client reading (see stop_reading()).
    void read(OnMessage on_message) {
        on_message_ = std::move(on_message);
        read_next();
    }
    // The next message read is the last one: from then on this client reads nothing at all.
    void stop_reading() { reading_ = false; }

    // Sends `text` unless a write is still in flight: a sender never builds a queue of its own.
    bool try_send(const std::string& text) {
        if (writing_ || closed_) return false;
        writing_ = true;
        ws_.text(true);
        ws_.async_write(asio::buffer(text), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->writing_ = false;
            if (ec) self->closed_ = true;
        });
        return true;
    }

    void ping() {
        if (!open_ || pinging_ || closed_) return;
        pinging_ = true;
        ws_.async_ping({}, [self = shared_from_this()](beast::error_code) { self->pinging_ = false; });
    }

    void cut() {
        closed_ = true;
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).close(ignored);
    }

private:
    void read_next() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                self->closed_ = true;
                return;
            }
            const std::string text = beast::buffers_to_string(self->buffer_.data());
            self->buffer_.clear();
            self->on_message_(text);
            if (self->reading_) self->read_next();
        });
    }

    websocket::stream<beast::ssl_stream<tcp::socket>, false> ws_;  // no permessage-deflate
    beast::flat_buffer buffer_;
    OnMessage on_message_;
    bool open_ = false;
    bool reading_ = true;
    bool writing_ = false;
    bool pinging_ = false;
    bool closed_ = false;
};

std::string type_of(const std::string& text) {
    const auto m = Json::parse(text, nullptr, false);
    return m.is_object() && m.contains("type") && m["type"].is_string() ? m["type"].get<std::string>() : "";
}

// 4,000 connections here and as many in the server, each its own descriptor.
bool enough_descriptors() {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return false;
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
    return r.rlim_cur >= 2 * PAIRS + 200;
}

TEST(RoomServerMemory, ReadersThatStopReadingAreClosedAndMemoryStaysBounded) {
    if (!enough_descriptors()) GTEST_SKIP() << "needs an open-file limit of " << 2 * PAIRS + 200;
    RoomsServer server(KORVEL_ROOMS_EXE, {"--metrics", "127.0.0.1:0"});
    const auto port = server.port();
    const auto metrics_port = server.metrics_port();

    // 2,000 rooms: each creator sends, each joiner stops reading once the room has started.
    asio::io_context ioc;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.load_verify_file(test_pki().ca_cert.string());
    tls.set_verify_mode(asio::ssl::verify_peer);
    std::vector<std::shared_ptr<LoadClient>> senders, readers;
    int connected = 0, failed = 0, started = 0;
    std::atomic<int> told{0};  // senders told "peer_left"
    // Every reader pings every two seconds from the start: not reading, it answers none of the
    // server's pings, and would otherwise be dropped as silent long before the load begins.
    std::atomic<bool> stop{false};
    asio::steady_timer keep_alive(ioc);
    std::function<void()> ping_all = [&] {
        for (auto& r : readers) r->ping();
        if (stop) return;
        keep_alive.expires_after(2s);
        keep_alive.async_wait([&](beast::error_code ec) {
            if (!ec) ping_all();
        });
    };
    ping_all();
    for (int i = 0; i < PAIRS; ++i) {
        auto s = std::make_shared<LoadClient>(ioc, tls);
        auto r = std::make_shared<LoadClient>(ioc, tls);
        senders.push_back(s);
        readers.push_back(r);
        const std::string from = "127.3." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        s->connect(port, from, 0, [&, s, r, from](bool ok) {
            if (!ok) return void(++failed);
            s->read([&, s, r](const std::string& text) {
                const std::string type = type_of(text);
                if (type == "created") {
                    const std::string room = Json::parse(text).at("code");
                    r->try_send(korvel::protocol::to_text(korvel::protocol::make_join(room)));
                } else if (type == "start") {
                    ++started;
                } else if (type == "peer_left") {
                    ++told;
                }
            });
            // A reader with a small receive buffer: the kernel on its side holds little, so what
            // waits for it piles up in the server quickly.
            r->connect(port, from, 4096, [&, s, r](bool ok2) {
                if (!ok2) return void(++failed);
                ++connected;
                r->read([&, r](const std::string& text) {
                    if (type_of(text) != "start") return;
                    ++started;
                    r->stop_reading();
                });
                s->try_send(R"({"type": "create"})");
            });
        });
        // A few hundred handshakes at a time, so that the listen backlog never overflows.
        if (i % 200 == 199) {
            const auto until = std::chrono::steady_clock::now() + 30s;
            while (started < 2 * (i + 1) && failed == 0 && std::chrono::steady_clock::now() < until) {
                ioc.run_one_for(100ms);
            }
        }
    }
    ASSERT_EQ(failed, 0);
    ASSERT_EQ(started, 2 * PAIRS) << connected << " pairs connected";
    const long before_kib = resident_kib(server.pid());

    // The real room, beside the load (made now: its clients read only when the test asks, so
    // they would not answer the server's keep-alive pings during the long set-up above).
    WsClient a = server.client(), b = server.client();
    pair_up(a, b);
    ASSERT_FALSE(HasFailure()) << "the real room did not start";

    // The load, on a thread of its own: every 20 ms each sender sends one large relay (50 a
    // second, under the limit of 60).
    std::thread load([&] {
        asio::steady_timer tick(ioc);
        std::function<void()> step = [&] {
            for (auto& s : senders) s->try_send(BIG_RELAY);
            if (stop) return;
            tick.expires_after(20ms);
            tick.async_wait([&](beast::error_code ec) {
                if (!ec) step();
            });
        };
        step();
        while (!stop) ioc.run_for(100ms);
    });
    // Stopped and joined however this test ends.
    struct Joiner {
        std::atomic<bool>& stop;
        std::thread& thread;
        void finish() {
            stop = true;
            if (thread.joinable()) thread.join();
        }
        ~Joiner() { finish(); }
    } joiner{stop, load};

    // Meanwhile the real room relays both ways, 30 a second, each relay checked in order; the
    // server's memory is sampled as it goes. The load is more than one core can relay, and the
    // real room waits its turn among 4,000 busy connections: its relays may be late, never lost.
    long peak_kib = before_kib;
    int relays = 0;
    const auto deadline = std::chrono::steady_clock::now() + 240s;
    while (told < PAIRS && std::chrono::steady_clock::now() < deadline && !::testing::Test::HasFailure()) {
        const std::string from_a = korvel::protocol::to_text(korvel::protocol::make_relay(1, relays));
        const std::string from_b = korvel::protocol::to_text(korvel::protocol::make_relay(2, relays));
        a.send(from_a);
        b.send(from_b);
        EXPECT_EQ(b.read(120s), from_a);
        EXPECT_EQ(a.read(120s), from_b);
        ++relays;
        peak_kib = std::max(peak_kib, resident_kib(server.pid()));
        std::this_thread::sleep_for(33ms);
    }
    joiner.finish();
    const auto m = parse_metrics(http_get(metrics_port, "/metrics").body);
    std::cout << "load over after " << relays << " relays each way in the real room" << std::endl;
    std::cout << "resident memory: " << before_kib / 1024 << " MiB with 4,002 connections, at most " << peak_kib / 1024
              << " MiB under load (VmHWM reached " << peak_kib << " KiB); " << relays
              << " relays each way in the real room\n";

    if (m.at("korvel_rooms_queue_overflows_total") != PAIRS) {
        // What closed the connections instead, once per reason.
        std::map<std::string, int> reasons;
        for (const auto& line : server.lines()) {
            if (const auto at = line.find(" closed: "); at != std::string::npos) ++reasons[line.substr(at + 9, 40)];
        }
        for (const auto& [why, n] : reasons) std::cout << n << " closed: " << why << '\n';
    }
    EXPECT_EQ(told, PAIRS) << "every partner of a reader that stopped is told";
    EXPECT_EQ(m.at("korvel_rooms_queue_overflows_total"), PAIRS) << "every one closed as a slow reader";
    EXPECT_TRUE(server.wait_for("slow reader, queue full (1008)"));
    // The bound of docs/operating.md ("Memory, in bytes"): 4,002 busy connections of at most
    // 120 KiB, at most 128 MiB queued by all of them together, 32 MiB for the process itself.
    EXPECT_LT(peak_kib, 4002L * 120 + 128 * 1024 + 32 * 1024);
    EXPECT_GT(relays, 0);

    // The real room is still served, and everything ends cleanly.
    a.send(korvel::protocol::to_text(korvel::protocol::make_relay(3, 3)));
    EXPECT_EQ(b.read(60s), korvel::protocol::to_text(korvel::protocol::make_relay(3, 3)));
    for (auto& c : senders) c->cut();
    for (auto& c : readers) c->cut();
    ioc.run_for(1s);
    a.close();
    b.close();
    EXPECT_TRUE(server.wait_for_last("(sessions=0 rooms=0)", 30s));
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait_exit(), 0);
}

}  // namespace
}  // namespace korvel::test
