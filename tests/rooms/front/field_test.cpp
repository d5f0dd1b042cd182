// The room server as it faces the internet: connection caps against hostile peers, ping
// floods, nested messages, a fault in a handler, certificate reloads and the metrics. Real TLS
// on 127.0.0.x; the real korvel-rooms executable except where a fault is injected.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "protocol/messages.hpp"
#include "rooms/front/server.hpp"
#include "support/loopback.hpp"
#include "support/pki.hpp"
#include "support/rooms/room_steps.hpp"
#include "support/rooms/rooms_fixture.hpp"
#include "support/tree.hpp"

namespace korvel::test {
namespace {

using korvel::protocol::Json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string EXE = KORVEL_ROOMS_EXE;

class Field : public RoomsFixture {
protected:
    void TearDown() override {
        RoomsFixture::TearDown();
        if (!server_) return;
        EXPECT_TRUE(server_->wait_for_last("(sessions=0 rooms=0)"));
        server_->signal(SIGTERM);
        EXPECT_EQ(server_->wait_exit(), 0);
    }
};

TEST_F(Field, HostilePeersAreHeldToTheirCapsWhileARoomRelays) {
    start({"--max-connections-per-address", "4", "--metrics", "127.0.0.1:0"});
    WsClient a = client(), b = client();
    pair_up(a, b);

    // (Ten relays each way per step: all of them stay within the message budget of 60 at once.)
    // Ten silent TCP connections from 127.0.0.2: the server accepts them in order, keeps the
    // first four (until their handshake time-out) and closes the six others at once.
    std::vector<std::unique_ptr<SilentSocket>> silent;
    for (int i = 0; i < 10; ++i) silent.push_back(std::make_unique<SilentSocket>(port_, "127.0.0.2"));
    for (int i = 4; i < 10; ++i) EXPECT_TRUE(silent[i]->closed_by_server()) << i;
    relay_both_ways(a, b, 10, 1);

    // Complete wss connections from 127.0.0.4: four, and the fifth is closed before TLS.
    std::vector<WsClient> held;
    for (int i = 0; i < 4; ++i) held.push_back(client("127.0.0.4"));
    EXPECT_ANY_THROW(client("127.0.0.4"));
    relay_both_ways(a, b, 10, 2);

    // A newcomer from another address is served as usual.
    WsClient newcomer = client("127.0.0.3");
    newcomer.send(R"({"type": "create"})");
    EXPECT_EQ(read_type(newcomer), "created");

    // A ping flood is closed with 1008 and its room's peer told.
    WsClient flooder = client("127.0.0.5"), peer = client("127.0.0.5");
    pair_up(flooder, peer);
    EXPECT_EQ(flooder.ping_flood(100'000), 1008);
    EXPECT_EQ(read_type(peer), "peer_left");
    relay_both_ways(a, b, 10, 3);

    auto m = metrics();
    EXPECT_EQ(m["korvel_rooms_connections_refused_total{reason=\"per_address\"}"], 7);
    EXPECT_EQ(m["korvel_rooms_connections_refused_total{reason=\"total\"}"], 0);
    EXPECT_EQ(m["korvel_rooms_connections_closed_total{code=\"1008\"}"], 1);
    EXPECT_TRUE(server_->wait_for("connection refused from 127.0.0.2: per-address cap"));

    silent.clear();
    for (auto& c : held) c.close();
    for (WsClient* c : {&a, &b, &newcomer, &peer}) c->close();
}

TEST_F(Field, TotalCapRefusesBeforeTls) {
    start({"--max-connections", "3", "--metrics", "127.0.0.1:0"});
    WsClient a = client(), b = client("127.0.0.2"), c = client("127.0.0.3");
    EXPECT_ANY_THROW(client("127.0.0.4"));
    c.close();
    ASSERT_TRUE(wait_for_metric("korvel_rooms_connections_open", 2));
    WsClient d = client("127.0.0.4");
    pair_up(a, d);
    relay_both_ways(a, d, 5, 1);
    EXPECT_EQ(metrics()["korvel_rooms_connections_refused_total{reason=\"total\"}"], 1);
    for (WsClient* w : {&a, &b, &d}) w->close();
}

// Started with 256 descriptors, the server keeps its total cap 64 below that: a crowd of
// silent connections is refused at accept instead of running the server out of descriptors,
// and the room already playing goes on.
TEST_F(Field, TheTotalCapStaysBelowTheFileLimit) {
    launch({.options = {"--max-connections-per-address", "1000"}, .shell = "ulimit -n 256 && exec"});
    EXPECT_TRUE(server_->wait_for("connection cap lowered to 192 (open file limit 256)"));
    WsClient a = client(), b = client();
    pair_up(a, b);
    std::vector<std::unique_ptr<SilentSocket>> silent;
    for (int i = 0; i < 200; ++i) silent.push_back(std::make_unique<SilentSocket>(port_, "127.0.0.2"));
    // 190 more fit beside a and b; the ten after them are closed at once.
    for (int i = 190; i < 200; ++i) EXPECT_TRUE(silent[i]->closed_by_server()) << i;
    relay_both_ways(a, b, 10, 1);
    silent.clear();
    for (const auto& line : server_->lines()) EXPECT_EQ(line.find("accept failed"), std::string::npos) << line;
    a.close();
    b.close();
}

TEST_F(Field, AnOversizedUpgradeRequestIsRefused) {
    start();
    namespace asio = boost::asio;
    asio::io_context ioc;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.load_verify_file(test_pki().ca_cert.string());
    tls.set_verify_mode(asio::ssl::verify_peer);
    asio::ssl::stream<asio::ip::tcp::socket> stream(ioc, tls);
    stream.next_layer().connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    stream.handshake(asio::ssl::stream_base::client);
    // 9 KiB of header lines, in a request that is otherwise a proper upgrade.
    std::string request =
        "GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    for (int i = 0; i < 9; ++i) request += "X-Pad-" + std::to_string(i) + ": " + std::string(1000, 'p') + "\r\n";
    request += "\r\n";
    boost::system::error_code ec;
    asio::write(stream, asio::buffer(request), ec);
    char reply[256];
    stream.read_some(asio::buffer(reply), ec);
    EXPECT_TRUE(ec);  // closed without an answer
    EXPECT_TRUE(server_->wait_for("closed: bad upgrade request from 127.0.0.1: header limit exceeded"));
    // A proper client still gets in.
    WsClient c = client();
    c.close();
}

// A bare connection from `from` that sends `request` (over TLS if asked) and reads until the
// server closes it, which the handshake deadline bounds.
void send_and_wait_for_close(std::uint16_t port, const std::string& from, bool tls, const std::string& request) {
    namespace asio = boost::asio;
    using tcp = asio::ip::tcp;
    asio::io_context ioc;
    const auto local = asio::ip::make_address(from);
    tcp::socket socket(ioc);
    socket.open(local.is_v6() ? tcp::v6() : tcp::v4());
    socket.bind(tcp::endpoint(local, 0));
    socket.connect(tcp::endpoint(asio::ip::make_address(local.is_v6() ? "::1" : "127.0.0.1"), port));
    boost::system::error_code ec;
    char reply[4096];
    if (!tls) {
        asio::write(socket, asio::buffer(request), ec);
        while (!ec) socket.read_some(asio::buffer(reply), ec);
        return;
    }
    asio::ssl::context context(asio::ssl::context::tls_client);
    context.load_verify_file(test_pki().ca_cert.string());
    context.set_verify_mode(asio::ssl::verify_peer);
    asio::ssl::stream<tcp::socket> stream(std::move(socket), context);
    stream.handshake(asio::ssl::stream_base::client);
    asio::write(stream, asio::buffer(request), ec);
    while (!ec) stream.read_some(asio::buffer(reply), ec);
}

// Each way a connection ends, as the log tells it and at which level. A player who quits the
// game drops the connection without a closing handshake: an everyday departure, information,
// like a reset. A handshake that fails names the address it came from, since no "opened from"
// line did. Listening on "::" is written with brackets, so the port stands apart.
TEST_F(Field, EachEndOfAConnectionIsLoggedAsWhatHappened) {
    start({"--address", "::", "--log-format", "json"});
    EXPECT_TRUE(server_->wait_for("listening on [::]:" + std::to_string(port_) + "\""));
    const std::string upgrade_less = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
    const struct {
        const char* name;
        std::function<void()> end;
        std::string reason;  // what follows "closed: " in the closing line
        const char* level;
    } cases[] = {
        {"closing handshake", [&] { client("127.0.0.2").close(); }, "closed by client (", "info"},
        {"dropped", [&] { client("127.0.0.3").drop(); }, "left without a closing handshake (", "info"},
        {"reset", [&] { client("127.0.0.4").reset(); }, "left without a closing handshake (connection reset) (",
         "info"},
        {"not TLS", [&] { send_and_wait_for_close(port_, "127.0.0.5", false, upgrade_less); },
         "TLS handshake failed from 127.0.0.5: ", "info"},
        {"not TLS over IPv6", [&] { send_and_wait_for_close(port_, "::1", false, upgrade_less); },
         "TLS handshake failed from ::1: ", "info"},
        {"no upgrade", [&] { send_and_wait_for_close(port_, "127.0.0.6", true, upgrade_less); },
         "not a WebSocket upgrade, from 127.0.0.6 (", "info"},
        {"binary frame", [&] {
             WsClient c = client("127.0.0.7");
             c.send_binary("\x01");
             EXPECT_EQ(c.read_until_closed(), 1003);
         },
         "binary frame (1003) (", "warning"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.end();
        const auto line = server_->wait_for("closed: " + c.reason);
        ASSERT_TRUE(line) << "no line with \"closed: " << c.reason << "\"";
        const Json j = Json::parse(*line);
        EXPECT_EQ(j.at("level"), c.level) << *line;
        EXPECT_EQ(j.at("message").get<std::string>().find("stream truncated"), std::string::npos) << *line;
    }
}

TEST_F(Field, DeeplyNestedMessagesAreBadRequestsAndOthersGoOn) {
    start();
    WsClient a = client(), b = client();
    pair_up(a, b);
    WsClient bad = client();
    for (int depth : {33, 1000}) {
        const std::string nested =
            R"({"type": "relay", "payload": )" + std::string(depth, '[') + std::string(depth, ']') + "}";
        ASSERT_LE(nested.size(), 4096u);
        bad.send(nested);
        EXPECT_EQ(read_text(bad), R"({"type": "error", "message": "bad_request"})") << depth;
        relay_both_ways(a, b, 3, depth);
    }
    bad.send(R"({"type": "create"})");
    EXPECT_EQ(read_type(bad), "created");
    bad.close();
    EXPECT_TRUE(server_->wait_for("closed: closed by client, 2 bad requests"));
    a.close();
    b.close();
}

// An exception escaping a handler (here: the random source failing while a room code is
// drawn) is injected through the server's code source, so the server runs in this process.
TEST(FieldInProcess, AFaultClosesOneConnectionAndTheOtherRoomsGoOn) {
    korvel::rooms::Options o;
    o.cert_file = test_pki().server_cert.string();
    o.key_file = test_pki().server_key.string();
    o.port = 0;
    std::atomic<bool> fail{false};
    korvel::rooms::ServerHooks hooks;
    hooks.codes = [&] {
        if (fail.exchange(false)) throw std::runtime_error("RAND_bytes failed");
        return korvel::rooms::random_room_code();
    };
    std::mutex mutex;
    std::vector<std::string> log;
    korvel::rooms::Server server(
        o,
        [&](const std::string& line) {
            std::lock_guard lock(mutex);
            log.push_back(line);
        },
        hooks);
    std::thread io([&] { server.run(); });
    const auto port = server.port();
    const auto connect = [&] { return WsClient(port, test_pki().ca_cert.string()); };
    WsClient a = connect(), b = connect(), c = connect(), d = connect();
    pair_up(a, b);
    pair_up(c, d);
    fail = true;
    c.send(R"({"type": "create"})");
    EXPECT_EQ(c.read_until_closed(), 1011);
    EXPECT_EQ(read_text(d), R"({"type": "peer_left"})");
    relay_both_ways(a, b, 10, 1);
    d.send(R"({"type": "create"})");
    EXPECT_EQ(read_type(d), "created");
    for (WsClient* w : {&a, &b, &d}) w->close();
    server.stop();
    io.join();
    std::lock_guard lock(mutex);
    EXPECT_NE(std::find(log.begin(), log.end(), "connection 3 failed: RAND_bytes failed"), log.end());
    EXPECT_EQ(log.back(), "stopped (sessions=0 rooms=0)");
}

TEST_F(Field, ReloadServesTheNewCertificateToNewConnectionsOnly) {
    const fs::path dir = test_pki().dir / "reload";
    fs::create_directories(dir);
    const fs::path cert = dir / "cert.pem", key = dir / "key.pem";
    fs::copy_file(test_pki().server_cert, cert, fs::copy_options::overwrite_existing);
    fs::copy_file(test_pki().server_key, key, fs::copy_options::overwrite_existing);
    start({"--metrics", "127.0.0.1:0"}, {}, {cert, key, test_pki().ca_cert});
    WsClient a = client(), b = client();
    pair_up(a, b);
    EXPECT_EQ(a.server_subject(), "/CN=localhost");

    issue_server_cert(dir / "new.pem", dir / "new.key", "/CN=localhost/O=renewed");
    fs::rename(dir / "new.pem", cert);
    fs::rename(dir / "new.key", key);
    std::size_t from = server_->lines().size();
    server_->signal(SIGHUP);
    EXPECT_TRUE(server_->wait_for_line([](const std::string& l) { return l == "certificate reloaded"; }, 10s, from));
    WsClient c = client();
    EXPECT_EQ(c.server_subject(), "/CN=localhost/O=renewed");
    relay_both_ways(a, b, 10, 1);

    // Bad new files: the reason is logged and the renewed certificate stays in use.
    const std::string garbage = "not a certificate\n";
    const struct {
        const char* name;
        std::function<void()> spoil;
    } cases[] = {
        {"garbage certificate", [&] { std::ofstream(cert) << garbage; }},
        {"key of another certificate",
         [&] {
             fs::copy_file(test_pki().server_cert, cert, fs::copy_options::overwrite_existing);
             fs::copy_file(test_pki().other_key, key, fs::copy_options::overwrite_existing);
         }},
        {"missing key", [&] { fs::remove(key); }},
    };
    for (const auto& bad : cases) {
        bad.spoil();
        from = server_->lines().size();
        server_->signal(SIGHUP);
        EXPECT_TRUE(server_->wait_for_line(
            [](const std::string& l) { return l.starts_with("certificate reload failed, keeping the current one: "); },
            10s, from))
            << bad.name;
        WsClient d = client();
        EXPECT_EQ(d.server_subject(), "/CN=localhost/O=renewed") << bad.name;
        d.close();
        relay_both_ways(a, b, 3, 2);
    }
    auto m = metrics();
    EXPECT_EQ(m["korvel_rooms_certificate_reloads_total{result=\"ok\"}"], 1);
    EXPECT_EQ(m["korvel_rooms_certificate_reloads_total{result=\"failed\"}"], 3);
    for (WsClient* w : {&a, &b, &c}) w->close();
}

// A player waiting alone whose last message comes with a reset: nothing is sent to it that
// would fail on the reset, and its read, having emptied the socket, waits for an event that
// the reset has already raised. The keep-alive sweep's probe finds it gone within seconds, long
// before the keep-alive ping (half the idle time) would.
TEST_F(Field, AWaitingPlayerWhoseConnectionIsResetIsSeenGone) {
    start({"--metrics", "127.0.0.1:0", "--idle-timeout", "120"});
    for (int i = 0; i < 3; ++i) {
        WsClient creator = client();
        creator.send(R"({"type": "create"})");
        ASSERT_EQ(read_type(creator), "created");
        ASSERT_TRUE(wait_for_metric("korvel_rooms_connections_open", 1));
        // Alone in its room: the relay is dropped, and nothing answers it.
        creator.send(korvel::protocol::to_text(korvel::protocol::make_relay(1, i)));
        creator.reset();
        EXPECT_TRUE(wait_for_metric("korvel_rooms_connections_open", 0)) << "round " << i;
    }
}

TEST_F(Field, MetricsFollowARoomsLife) {
    start({"--metrics", "127.0.0.1:0"});
    const auto health = http_get(server_->metrics_port(), "/healthz");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, "ok\n");
    EXPECT_EQ(http_get(server_->metrics_port(), "/nothing").status, 404);

    WsClient a = client(), b = client(), c = client(), d = client();
    pair_up(a, b);
    relay_both_ways(a, b, 5, 1);
    c.send("{");
    EXPECT_EQ(read_type(c), "error");
    c.send(R"({"type": "join", "code": "NOPE00"})");
    EXPECT_EQ(read_type(c), "error");
    d.send(R"({"type": "create"})");
    EXPECT_EQ(read_type(d), "created");

    auto m = metrics();
    const std::map<std::string, double> during = {
        {"korvel_rooms_sessions", 4},
        {"korvel_rooms_rooms{state=\"started\"}", 1},
        {"korvel_rooms_rooms{state=\"waiting\"}", 1},
        {"korvel_rooms_relays_total", 10},
        {"korvel_rooms_bad_requests_total", 1},
        {"korvel_rooms_join_refusals_total", 1},
        {"korvel_rooms_join_lockouts_total", 0},
        {"korvel_rooms_queue_overflows_total", 0},
        {"korvel_rooms_handler_faults_total", 0},
    };
    for (const auto& [name, value] : during) EXPECT_EQ(m[name], value) << name;
    EXPECT_GT(m["korvel_rooms_received_bytes_total"], 0);
    EXPECT_GT(m["korvel_rooms_sent_bytes_total"], 0);

    { SilentSocket gone(port_, "127.0.0.2"); }  // gone before its TLS handshake: a handshake failure
    a.close();
    EXPECT_EQ(read_type(b), "peer_left");
    b.close();
    c.drop();
    d.close();
    ASSERT_TRUE(wait_for_metric("korvel_rooms_connections_open", 0));
    m = metrics();
    const std::map<std::string, double> after = {
        {"korvel_rooms_sessions", 0},
        {"korvel_rooms_rooms{state=\"started\"}", 0},
        {"korvel_rooms_rooms{state=\"waiting\"}", 0},
        {"korvel_rooms_connections_closed_total{code=\"1000\"}", 3},
        {"korvel_rooms_connections_closed_total{code=\"none\"}", 1},
        {"korvel_rooms_handshake_failures_total", 1},
        {"korvel_rooms_handshake_timeouts_total", 0},
        {"korvel_rooms_connections_refused_total{reason=\"per_address\"}", 0},
        {"korvel_rooms_certificate_reloads_total{result=\"ok\"}", 0},
    };
    for (const auto& [name, value] : after) EXPECT_EQ(m[name], value) << name;
}

}  // namespace
}  // namespace korvel::test
