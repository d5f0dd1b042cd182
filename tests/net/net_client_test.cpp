// The network client against real TLS WebSocket servers on 127.0.0.1: a scripted server
// (node's ws library) for the cases the room server cannot be made to produce, with test
// certificates made by the test itself.
#include "net/net_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include "support/net_gather.hpp"
#include "support/child.hpp"
#include "support/loopback.hpp"
#include "support/pki.hpp"
#include "support/proc.hpp"
#include "support/tree.hpp"

namespace korvel {
namespace {

using test::gather;
using test::gather_until_type;
using test::MessageType;
using test::Received;
using test::types_of;
using namespace std::chrono_literals;

// One node process serving every certificate case, each on its own port.
class ScriptedServers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const auto& pki = test::test_pki();
        test::trust_test_ca_alone();
        const auto served = [](const char* name, const auto& cert, const auto& key, const char* how = "") {
            return std::string(name) + ":" + cert.string() + ":" + key.string() + how;
        };
        server_ = new test::Child(
            {"node", std::string(KORVEL_TEST_SOURCE_ROOT) + "/tests/net/scripted_server.cjs",
             served("good", pki.server_cert, pki.server_key), served("other", pki.other_cert, pki.other_key),
             served("self", pki.self_cert, pki.self_key), served("expired", pki.expired_cert, pki.expired_key),
             served("nopong", pki.server_cert, pki.server_key, ":nopong")},
            {"NODE_PATH=" + std::string(KORVEL_TEST_NODE_MODULES)});
        for (int i = 0; i < 5; ++i) {
            const auto line = server_->next_line(30s);
            ASSERT_TRUE(line) << "the scripted server did not start (is `ws` installed?)";
            const auto space = line->find(' ');
            ports_[line->substr(0, space)] = line->substr(space + 1);
        }
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static std::string url(const std::string& name, const std::string& host = "localhost") {
        return "wss://" + host + ":" + ports_.at(name);
    }

    static inline test::Child* server_ = nullptr;
    static inline std::map<std::string, std::string> ports_;
};

Message typed(const char* type) { return Message{{"type", type}}; }
Message echo(int i) { return Message{{"type", "echo"}, {"i", i}, {"t", "é"}}; }

TEST_F(ScriptedServers, MessagesSentWhileConnectingGoOutFirstInOrder) {
    NetClient client(url("good"));
    for (int i = 0; i < 3; ++i) client.send(echo(i));
    client.start();
    auto got = gather(client, [](const auto& g) { return g.size() >= 3; });
    ASSERT_EQ(got.size(), 3u) << testing::PrintToString(types_of(got));
    for (int i = 0; i < 3; ++i) {
        // Exactly the room protocol's text form, sent as text frames.
        EXPECT_EQ(got[i].player_id["text"],
                  "{\"type\": \"echo\", \"i\": " + std::to_string(i) + ", \"t\": \"\\u00e9\"}");
        EXPECT_EQ(got[i].player_id["binary"], false);
    }
    EXPECT_TRUE(client.connected());
    // Later messages are woken out at once and keep their order too.
    client.send(Message{{"type", "echo"}, {"i", 3}});
    got = gather_until_type(client, MessageType::created);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].player_id["text"], "{\"type\": \"echo\", \"i\": 3}");
}

TEST_F(ScriptedServers, PollTakesAtMostFiftyInArrivalOrder) {
    NetClient client(url("good", "127.0.0.1"));  // an address: no SNI, the IP in the certificate
    EXPECT_TRUE(client.poll().empty());
    client.start();
    client.send(Message{{"type", "burst"}, {"n", 120}});
    client.send(typed("connections"));
    // Let all 120 and the reply behind them arrive before taking any.
    std::this_thread::sleep_for(2s);
    std::vector<std::size_t> sizes;
    std::vector<Received> all;
    for (int call = 0; call < 3; ++call) {
        auto batch = client.poll();
        sizes.push_back(batch.size());
        for (auto& m : batch) all.push_back(std::move(m));
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{50, 50, 21}));  // 120 and the reply
    for (int i = 0; i < 120; ++i) EXPECT_EQ(all[static_cast<std::size_t>(i)].player_id, i);
    EXPECT_EQ(all[120].code, "CONN");
}

TEST_F(ScriptedServers, NormalCloseGivesNetClosedAlone) {
    NetClient client(url("good"));
    client.start();
    client.send(typed("echo"));
    auto got = gather_until_type(client, MessageType::created);
    ASSERT_EQ(types_of(got), (std::vector<std::string>{"created"}));
    EXPECT_TRUE(client.connected());
    EXPECT_FALSE(client.ended());
    client.send(typed("close"));
    got = gather_until_type(client, MessageType::net_closed);
    EXPECT_EQ(types_of(got), (std::vector<std::string>{"net_closed"}));
    EXPECT_FALSE(client.connected());
    EXPECT_TRUE(client.ended());
    EXPECT_TRUE(client.was_open());
}

// Nested far deeper than any message, the "deep" frame is refused before it is parsed (it
// would have taken the network thread's stack) and read as bad JSON.
TEST_F(ScriptedServers, BadJsonBecomesErrorAndTheConnectionGoesOn) {
    NetClient client(url("good"));
    client.start();
    client.send(typed("bad_json"));
    client.send(typed("binary_json"));
    client.send(Message{{"type", "deep"}, {"n", 400000}});
    client.send(typed("echo"));
    auto got = gather(client, [](const auto& g) { return g.size() >= 6; });
    ASSERT_EQ(types_of(got),
              (std::vector<std::string>{"error", "peer_joined", "created", "error", "peer_joined", "created"}));
    EXPECT_EQ(got[0].message, "bad_json_from_server");
    EXPECT_EQ(got[2].code, "é");  // a binary frame is read as UTF-8 text
    EXPECT_EQ(got[3].message, "bad_json_from_server");
    EXPECT_EQ(got[5].code, "ECHO");
    EXPECT_TRUE(client.connected());
}

// The client closes the connection after a binary frame that is not text. A server that
// answers the closing handshake ends it with net_closed alone; one that drops the connection
// instead makes the handshake fail (net_error), and the connection still ends as soon as it
// is gone, not when the long opening time-out (which also bounds that handshake) runs out.
TEST_F(ScriptedServers, BinaryFrameThatIsNotTextEndsTheConnection) {
    struct Case {
        const char* request;
        std::vector<std::string> types;
    };
    for (const Case& c :
         {Case{"binary_bad", {"net_closed"}}, Case{"binary_bad_then_drop", {"net_error", "net_closed"}}}) {
        SCOPED_TRACE(c.request);
        NetClient::Timing slow;
        slow.open_timeout = 60;
        NetClient client(url("good"), slow);
        client.start();
        client.send(typed(c.request));
        auto got = gather_until_type(client, MessageType::net_closed);
        // Nothing for the bad frame, nothing read after it.
        EXPECT_EQ(types_of(got), c.types);
        EXPECT_FALSE(client.connected());
        EXPECT_TRUE(client.ended());
    }
}

// What is handed to send before flush reaches the server before flush returns, even when the
// client is destroyed right after (how "leave" goes out as the game ends).
TEST_F(ScriptedServers, FlushReturnsOnceEverythingIsWritten) {
    {
        NetClient client(url("good"));
        client.start();
        client.send(typed("echo"));
        ASSERT_EQ(types_of(gather_until_type(client, MessageType::created)), (std::vector<std::string>{"created"}));
        for (int i = 0; i < 200; ++i) client.send(typed("tally"));
        client.flush(60s);
    }
    NetClient counter(url("good"));
    counter.start();
    counter.send(typed("tally_count"));
    auto got = gather_until_type(counter, MessageType::joined);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].player_id, 200);
}

TEST_F(ScriptedServers, StartWhileRunningMakesNoSecondConnection) {
    NetClient client(url("good"));
    client.start();
    client.start();
    client.send(typed("connections"));
    auto got = gather_until_type(client, MessageType::joined);
    ASSERT_EQ(got.size(), 1u);
    NetClient second(url("good"));
    second.start();
    second.send(typed("connections"));
    auto got2 = gather_until_type(second, MessageType::joined);
    ASSERT_EQ(got2.size(), 1u);
    EXPECT_EQ(got2[0].player_id.get<int>(), got[0].player_id.get<int>() + 1);
}

// Every failure to open: "net_error" with a text, then "net_closed", never connected.
void expect_open_failure(const std::string& u, const std::string& text_part) {
    SCOPED_TRACE(u);
    NetClient client(u);
    std::atomic<bool> ever_connected = false;
    client.start();
    auto got = gather(client, [&](const auto& g) {
        if (client.connected()) ever_connected = true;
        return !g.empty() && g.back().type == MessageType::net_closed;
    });
    ASSERT_EQ(types_of(got), (std::vector<std::string>{"net_error", "net_closed"}));
    EXPECT_FALSE(ever_connected);
    EXPECT_FALSE(client.connected());
    EXPECT_FALSE(client.was_open());
    EXPECT_TRUE(client.ended());
    ASSERT_TRUE(got[0].message);
    EXPECT_NE(got[0].message->find(text_part), std::string::npos) << *got[0].message;
}

TEST_F(ScriptedServers, FailuresToOpenGiveNetErrorThenNetClosed) {
    expect_open_failure("wss://127.0.0.1:" + std::to_string(test::free_port()), "refused");
    expect_open_failure(url("other"), "certificate verify failed");  // another host name
    expect_open_failure(url("self"), "certificate verify failed");   // not in the trust store
    expect_open_failure(url("expired"), "certificate verify failed");
    expect_open_failure(url("good", "127.0.0.2"), "");               // the certificate names 127.0.0.1 only
    expect_open_failure("ws://localhost:" + ports_.at("good"), "");  // only wss is spoken
    expect_open_failure("wss://localhost:99999", "");                // no such port
    NetClient::Timing quick;
    quick.open_timeout = 0.3;
    test::SilentListener silent;
    NetClient hung(silent.url(), quick);
    hung.start();
    auto got = gather_until_type(hung, MessageType::net_closed);
    EXPECT_EQ(types_of(got), (std::vector<std::string>{"net_error", "net_closed"}));
}

TEST_F(ScriptedServers, ServerThatStopsAnsweringPingsIsLeft) {
    NetClient::Timing quick;
    quick.ping_interval = 0.2;
    quick.ping_timeout = 0.5;
    NetClient client(url("nopong"), quick);
    client.start();
    client.send(typed("echo"));
    auto got = gather_until_type(client, MessageType::created);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(client.connected());
    got = gather_until_type(client, MessageType::net_closed, 10s);
    EXPECT_EQ(types_of(got), (std::vector<std::string>{"net_closed"}));
    EXPECT_FALSE(client.connected());

    // The same timings against a server that answers: the connection stays.
    NetClient kept(url("good"), quick);
    kept.start();
    std::this_thread::sleep_for(1500ms);
    kept.send(typed("echo"));
    got = gather_until_type(kept, MessageType::created);
    EXPECT_EQ(types_of(got), (std::vector<std::string>{"created"}));
    EXPECT_TRUE(kept.connected());
}

// A client destroyed wherever its connection stands has stopped its thread and closed its
// socket by the time the destructor returns.
TEST_F(ScriptedServers, DestroyedClientLeavesNoThreadAndNoConnection) {
    const int port = std::stoi(ports_.at("good"));
    NetClient::Timing slow;  // nothing may end by itself during the test
    slow.open_timeout = 60;
    test::SilentListener silent;
    struct Case {
        const char* name;
        std::string url;
        std::function<bool(NetClient&)> reached;  // the moment to destroy it
        int listen_port;
        const char* last_send;  // sent just before the destruction
    };
    const std::vector<Case> cases = {
        // The name lookup is under way or about to be.
        {"resolving", url("good"), [](NetClient&) { return true; }, port, nullptr},
        // TCP is up, the TLS handshake waits for an answer that never comes.
        {"handshaking", silent.url(), [&](NetClient&) { return test::connections_to(silent.port()) == 1; },
         silent.port(), nullptr},
        {"connected", url("good"), [](NetClient& c) { return c.connected(); }, port, nullptr},
        // The server's bad frame makes the client close the connection itself.
        {"closing", url("good"), [](NetClient& c) { return c.connected(); }, port, "binary_bad"},
    };
    ASSERT_EQ(test::threads_named("korvel-net"), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = test::connections_to(c.listen_port);
        {
            NetClient client(c.url, slow);
            client.start();
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (!c.reached(client) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
            ASSERT_TRUE(c.reached(client));
            EXPECT_EQ(test::threads_named("korvel-net"), 1);
            if (c.last_send != nullptr) client.send(typed(c.last_send));
        }
        EXPECT_EQ(test::threads_named("korvel-net"), 0);
        EXPECT_EQ(test::connections_to(c.listen_port), before);
    }
}

}  // namespace
}  // namespace korvel
