// The real korvel-rooms executable over real TLS on 127.0.0.1.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "protocol/messages.hpp"
#include "rooms/core/registry.hpp"
#include "support/child.hpp"
#include "support/loopback.hpp"
#include "support/pki.hpp"
#include "support/rooms/room_steps.hpp"
#include "support/rooms/rooms_fixture.hpp"
#include "support/tree.hpp"

namespace korvel::test {
namespace {

using korvel::protocol::Json;
using namespace std::chrono_literals;

const std::string EXE = KORVEL_ROOMS_EXE;

// One running server; at the end of each test every client is gone, the server must hold no
// session and no room, and it must stop cleanly on SIGTERM.
class RoomServer : public RoomsFixture {
protected:
    void TearDown() override {
        RoomsFixture::TearDown();
        if (!server_) return;
        EXPECT_TRUE(server_->wait_for_last("(sessions=0 rooms=0)")) << "last line: " << last_line();
        server_->signal(SIGTERM);
        EXPECT_EQ(server_->wait_exit(), 0);
        EXPECT_TRUE(server_->wait_for("stopped (sessions=0 rooms=0)", 1s));
    }

    std::string last_line() {
        const auto l = server_->lines();
        return l.empty() ? "" : l.back();
    }
};

TEST_F(RoomServer, WholeRoomLifeBesideASecondRoom) {
    start({"--log-codes"});
    WsClient a = client(), b = client(), c = client(), d = client(), e = client();
    // A join before any create, and a join of a full room, get the same answer.
    e.send(R"({"type": "join", "code": "AAAAAA"})");
    const std::string unavailable = R"({"type": "error", "message": "room_unavailable"})";
    EXPECT_EQ(*e.read(), unavailable);

    const std::string code1 = pair_up(a, b);
    const std::string code2 = pair_up(c, d);
    EXPECT_NE(code1, code2);
    EXPECT_TRUE(server_->wait_for("room created code=" + code1));
    e.send(korvel::protocol::to_text(korvel::protocol::make_join(code1)));
    EXPECT_EQ(*e.read(), unavailable);

    // Relays cross in order; the other room receives only its own.
    relay_both_ways(a, b, 30, 1);
    relay_both_ways(c, d, 5, 2);
    a.send(R"({"type": "relay", "payload": {"kind": "pos", "x": 0.5, "t": "\u00e9\ud83d\ude00"}})");
    EXPECT_EQ(*b.read(), R"({"type": "relay", "payload": {"kind": "pos", "x": 0.5, "t": "\u00e9\ud83d\ude00"}})");

    a.send(R"({"type": "leave"})");
    EXPECT_EQ(*b.read(), R"({"type": "peer_left"})");
    // Room 2 carries on; room 1's members may start again.
    relay_both_ways(d, c, 3, 3);
    b.send(R"({"type": "create"})");
    EXPECT_EQ(read_type(b), "created");
    a.send(R"({"type": "leave"})");  // in no room: harmless
    pair_up(e, a);

    for (WsClient* w : {&a, &b, &c, &d, &e}) w->close();
}

TEST_F(RoomServer, AbruptDisconnectAndFrozenClientTellThePeer) {
    start({"--idle-timeout", "1"});
    WsClient a = client(), b = client(), c = client(), d = client();
    pair_up(a, b);
    pair_up(c, d);
    a.drop();
    EXPECT_EQ(read_type(b), "peer_left");
    // c stops reading, so it answers no ping: its peer is told once the idle time-out passes.
    // d keeps reading, which answers the server's pings, and stays connected throughout.
    EXPECT_EQ(read_type(d), "peer_left");
    EXPECT_TRUE(server_->wait_for("closed: The socket was closed due to a timeout"));
    d.send(R"({"type": "create"})");
    EXPECT_EQ(read_type(d), "created");
    b.close();
    d.close();
}

TEST_F(RoomServer, BadInputIsAnsweredOrClosedAndOthersCarryOn) {
    start();
    WsClient a = client(), b = client();
    pair_up(a, b);
    WsClient bad = client();
    for (const char* text :
         {"{not json", "[1, 2]", "\"create\"", "null", R"({"code": "A"})", R"({"type": "dance"})",
          R"({"type": ["create"]})", R"({"type": "join", "code": 123456})", R"({"type": "join", "code": null})"}) {
        bad.send(text);
        EXPECT_EQ(*bad.read(), R"({"type": "error", "message": "bad_request"})") << text;
    }
    bad.send(R"({"type": "create"})");
    EXPECT_EQ(read_type(bad), "created");
    bad.close();

    struct CloseCase {
        const char* name;
        std::function<void(WsClient&)> act;
        int code;
    };
    const std::vector<CloseCase> cases = {
        {"oversized", [](WsClient& w) { w.send(std::string(4097, ' ')); }, 1009},
        {"binary", [](WsClient& w) { w.send_binary(R"({"type": "create"})"); }, 1003},
        {"invalid UTF-8", [](WsClient& w) { w.send("{\"type\": \"join\", \"code\": \"\xff\"}"); }, 1007},
    };
    for (const auto& c : cases) {
        WsClient w = client();
        c.act(w);
        EXPECT_EQ(w.read_until_closed(), c.code) << c.name;
    }
    // A message of exactly the limit is fine.
    WsClient big = client();
    std::string at_limit = R"({"type": "leave", "pad": ")";
    at_limit += std::string(4096 - at_limit.size() - 2, 'x') + "\"}";
    ASSERT_EQ(at_limit.size(), 4096u);
    big.send(at_limit);
    big.send(R"({"type": "create"})");
    EXPECT_EQ(read_type(big), "created");
    big.close();

    relay_both_ways(a, b, 3, 7);
    a.close();
    b.close();
}

TEST_F(RoomServer, FloodIsClosedWith1008AndThePeerTold) {
    start();
    WsClient a = client(), b = client();
    pair_up(a, b);
    for (int i = 0; i < 200; ++i) a.send(korvel::protocol::to_text(korvel::protocol::make_relay(i, 0)));
    EXPECT_EQ(a.read_until_closed(), 1008);
    int relays = 0;
    for (;;) {
        const std::string type = read_type(b);
        if (type != "relay") {
            EXPECT_EQ(type, "peer_left");
            break;
        }
        ++relays;
    }
    EXPECT_GE(relays, 60);
    EXPECT_LT(relays, 200);
    b.close();
}

TEST_F(RoomServer, SlowReaderOverflowingItsQueueIsClosed) {
    // b never answers a ping either: on a slow machine (a sanitized build under load) filling the
    // socket buffers can take longer than the idle time-out, which would close b first.
    start({"--max-queue", "4", "--max-messages-per-second", "100000", "--burst", "100000", "--idle-timeout", "600"});
    WsClient a = client(), b = client();
    pair_up(a, b);
    // b reads nothing: once the socket buffers are full, the server's queue for b overflows.
    std::string pad(3900, 'p');
    const std::string big = R"({"type": "relay", "payload": {"kind": "pos", "pad": ")" + pad + "\"}}";
    for (int i = 0; i < 20000; ++i) {
        a.send(big);
        if (server_->wait_for_line([](const std::string& l) { return l.find("queue full") != std::string::npos; },
                                   0ms)) {
            break;
        }
    }
    EXPECT_TRUE(server_->wait_for("slow reader, queue full (1008)"));
    EXPECT_EQ(read_type(a), "peer_left");
    a.close();
    b.drop();
}

TEST_F(RoomServer, ThousandCodesAreDistinctAndWellFormed) {
    start({"--max-messages-per-second", "100000", "--burst", "100000"});
    WsClient a = client();
    std::set<std::string> codes;
    for (int i = 0; i < 1000; ++i) {
        a.send(R"({"type": "create"})");
        const Json created = read_json(a);
        ASSERT_EQ(created.at("type"), "created");
        const std::string code = created.at("code");
        EXPECT_TRUE(korvel::rooms::is_room_code(code)) << code;
        codes.insert(code);
    }
    EXPECT_EQ(codes.size(), 1000u);
    a.close();
    // Without --log-codes no code reaches the log.
    for (const auto& line : server_->lines()) {
        for (const auto& code : codes) ASSERT_EQ(line.find(code), std::string::npos) << line;
    }
}

TEST_F(RoomServer, RepeatedFailedJoinsAreThrottled) {
    start({"--max-failed-joins", "3"});
    WsClient a = client(), b = client();
    a.send(R"({"type": "create"})");
    const std::string code = read_json(a).at("code");
    for (int i = 0; i < 3; ++i) {
        b.send(R"({"type": "join", "code": "WRONG1"})");
        EXPECT_EQ(read_type(b), "error");
    }
    b.send(korvel::protocol::to_text(korvel::protocol::make_join(code)));
    EXPECT_EQ(*b.read(), R"({"type": "error", "message": "room_unavailable"})");
    a.close();
    b.close();
}

// "::" serves both families, whatever the host's net.ipv6.bindv6only says: a player over
// IPv4 and one over IPv6 share a room, and the IPv4 one is still told apart by its address.
TEST_F(RoomServer, AnyIPv6AddressServesIPv4PlayersToo) {
    start({"--address", "::", "--max-connections-per-address", "1"});
    const std::string ca = test_pki().ca_cert.string();
    WsClient v4(port_, ca, "127.0.0.2"), v6(port_, ca, "::1");
    pair_up(v4, v6);
    relay_both_ways(v4, v6, 5, 4);
    // A second IPv4 address is not counted with the first (nor with the IPv6 player).
    WsClient other(port_, ca, "127.0.0.3");
    other.send(R"({"type": "create"})");
    EXPECT_EQ(read_type(other), "created");
    EXPECT_TRUE(server_->wait_for("opened from ::1"));
    for (WsClient* w : {&v4, &v6, &other}) w->close();
}

TEST_F(RoomServer, StopClosesEveryConnectionWithGoingAway) {
    start();
    WsClient a = client(), b = client(), c = client();
    pair_up(a, b);
    server_->signal(SIGINT);
    EXPECT_EQ(a.read_until_closed(), 1001);
    EXPECT_EQ(b.read_until_closed(), 1001);
    EXPECT_EQ(c.read_until_closed(), 1001);
    EXPECT_EQ(server_->wait_exit(), 0);
    EXPECT_TRUE(server_->wait_for("stopped (sessions=0 rooms=0)", 1s));
    server_.reset();
}

// What the operator must mend exits with 2, which the units do not restart after; an address
// that cannot be bound exits with 1, which they do (it may be free again).
TEST(RoomServerStart, BadCommandLinesAndFilesExitWith2AndBusyPortsWith1) {
    const auto& pki = test_pki();
    const std::string garbage = (pki.dir / "garbage.pem").string();
    std::ofstream(garbage) << "not a certificate\n";
    const std::string empty = (pki.dir / "empty.password").string();
    std::ofstream{empty};
    const SilentListener taken;
    const std::string busy = std::to_string(taken.port());
    const std::vector<std::string> certs = {"--cert", pki.server_cert.string(), "--key", pki.server_key.string()};
    const auto with_certs = [&](std::vector<std::string> extra) {
        extra.insert(extra.begin(), certs.begin(), certs.end());
        return extra;
    };
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"missing certificate", {"--cert", "/nonexistent.pem", "--key", pki.server_key.string()}, 2},
        {"missing key", {"--cert", pki.server_cert.string(), "--key", "/nonexistent.key"}, 2},
        {"garbage certificate", {"--cert", garbage, "--key", pki.server_key.string()}, 2},
        {"garbage key", {"--cert", pki.server_cert.string(), "--key", garbage}, 2},
        {"key of another certificate", {"--cert", pki.server_cert.string(), "--key", pki.other_key.string()}, 2},
        {"no options", {}, 2},
        {"unknown option", {"--frobnicate"}, 2},
        {"bad listening address", with_certs({"--address", "not-an-address", "--port", "0"}), 2},
        {"bad metrics address", with_certs({"--port", "0", "--metrics", "nowhere:9464"}), 2},
        {"bad Redis URL", with_certs({"--port", "0", "--redis", "http://127.0.0.1:6379"}), 2},
        {"negative drain time", with_certs({"--port", "0", "--drain-seconds", "-1"}), 2},
        {"unknown log format", with_certs({"--port", "0", "--log-format", "xml"}), 2},
        {"missing Redis password file",
         with_certs({"--port", "0", "--redis", "redis://127.0.0.1:1", "--redis-password-file", "/nonexistent"}), 2},
        {"empty Redis password file",
         with_certs({"--port", "0", "--redis", "redis://127.0.0.1:1", "--redis-password-file", empty}), 2},
        {"missing Sentinel password file",
         with_certs({"--port", "0", "--redis-sentinel", "127.0.0.1:1", "--redis-master", "korvel",
                     "--redis-sentinel-password-file", "/nonexistent"}),
         2},
        {"empty Redis password file behind Sentinels",
         with_certs({"--port", "0", "--redis-sentinel", "127.0.0.1:1", "--redis-master", "korvel",
                     "--redis-password-file", empty}),
         2},
        {"listening port taken", with_certs({"--port", busy}), 1},
        {"metrics port taken", with_certs({"--port", "0", "--metrics", "127.0.0.1:" + busy}), 1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {EXE};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Child p(argv);
        EXPECT_EQ(p.wait_exit(), c.status) << c.name;
        // Nothing on standard output, where a running server logs: it never got that far.
        EXPECT_TRUE(p.lines().empty()) << c.name;
    }
    Child help({EXE, "--help"});
    EXPECT_EQ(help.wait_exit(), 0);
    std::string text;
    for (const auto& l : help.lines()) text += l + "\n";
    for (const char* option : {"--cert",
                               "--key",
                               "--address",
                               "--port",
                               "--max-message-bytes",
                               "--max-messages-per-second",
                               "--burst",
                               "--max-queue",
                               "--handshake-timeout",
                               "--idle-timeout",
                               "--max-failed-joins",
                               "--failed-join-window",
                               "--log-codes",
                               "--max-connections-per-address",
                               "--max-connections",
                               "--max-new-connections-per-address",
                               "--metrics",
                               "--redis",
                               "--redis-password-file",
                               "--redis-liveness",
                               "--drain-seconds",
                               "--log-format",
                               "--version"}) {
        EXPECT_NE(text.find(option), std::string::npos) << option;
    }
}

}  // namespace
}  // namespace korvel::test
