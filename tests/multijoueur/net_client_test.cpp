// The network client against real TLS WebSocket servers on 127.0.0.1: a scripted server
// (node's ws library) for the cases the room server cannot be made to produce, with test
// certificates made by the test itself.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <map>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include "multijoueur/net_client.hpp"
#include "net_test_support.hpp"

namespace korvel {
namespace {

using test::gather;
using test::gather_until_type;
using test::types_of;
using namespace std::chrono_literals;

// One node process serving every certificate case, each on its own port.
class ScriptedServers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string& d = test::test_certs();
        server_ = new test::Child(
            {"node", std::string(KORVEL_TEST_SOURCE_ROOT) + "/tests/multijoueur/scripted_server.cjs",
             "good:" + d + "/good.pem:" + d + "/good.key", "other:" + d + "/other.pem:" + d + "/other.key",
             "self:" + d + "/self.pem:" + d + "/self.key", "expired:" + d + "/expired.pem:" + d + "/expired.key",
             "nopong:" + d + "/good.pem:" + d + "/good.key:nopong"},
            {"NODE_PATH=" + std::string(KORVEL_TEST_NODE_MODULES)});
        for (int i = 0; i < 5; ++i) {
            const std::string line = server_->read_line(30s);
            ASSERT_FALSE(line.empty()) << "the scripted server did not start (is `ws` installed?)";
            const auto space = line.find(' ');
            ports_[line.substr(0, space)] = line.substr(space + 1);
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

TEST_F(ScriptedServers, MessagesSentWhileConnectingGoOutFirstInOrder) {
    NetClient client(url("good"));
    for (int i = 0; i < 3; ++i) client.send(Message{{"type", "echo"}, {"i", i}, {"t", "é"}});
    client.start();
    auto got = gather(client, [](const auto& g) { return g.size() >= 3; });
    ASSERT_EQ(got.size(), 3u) << testing::PrintToString(types_of(got));
    for (int i = 0; i < 3; ++i) {
        // Exactly the room protocol's text form, sent as text frames.
        EXPECT_EQ(got[i]["text"], "{\"type\": \"echo\", \"i\": " + std::to_string(i) + ", \"t\": \"\\u00e9\"}");
        EXPECT_EQ(got[i]["binary"], false);
    }
    EXPECT_TRUE(client.connected());
    // Later messages are woken out at once and keep their order too.
    client.send(Message{{"type", "echo"}, {"i", 3}});
    got = gather_until_type(client, "echoed");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["text"], "{\"type\": \"echo\", \"i\": 3}");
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
    std::vector<Message> all;
    for (int call = 0; call < 3; ++call) {
        auto batch = client.poll();
        sizes.push_back(batch.size());
        for (auto& m : batch) all.push_back(std::move(m));
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{50, 50, 21}));  // 120 and the reply
    for (int i = 0; i < 120; ++i) EXPECT_EQ(all[static_cast<std::size_t>(i)]["i"], i);
    EXPECT_EQ(all[120]["type"], "connections");
}

TEST_F(ScriptedServers, NormalCloseGivesNetClosedAlone) {
    NetClient client(url("good"));
    client.start();
    client.send(typed("echo"));
    auto got = gather_until_type(client, "echoed");
    ASSERT_EQ(types_of(got), (std::vector<std::string>{"echoed"}));
    EXPECT_TRUE(client.connected());
    client.send(typed("close"));
    got = gather_until_type(client, "net_closed");
    EXPECT_EQ(types_of(got), (std::vector<std::string>{"net_closed"}));
    EXPECT_FALSE(client.connected());
}

TEST_F(ScriptedServers, BadJsonBecomesErrorAndTheConnectionGoesOn) {
    NetClient client(url("good"));
    client.start();
    client.send(typed("bad_json"));
    client.send(typed("binary_json"));
    client.send(typed("echo"));
    auto got = gather_until_type(client, "echoed");
    ASSERT_EQ(types_of(got), (std::vector<std::string>{"error", "after_bad", "bin", "echoed"}));
    EXPECT_EQ(got[0], (Message{{"type", "error"}, {"message", "bad_json_from_server"}}));
    EXPECT_EQ(got[2]["t"], "é");  // a binary frame is read as UTF-8 text
    EXPECT_TRUE(client.connected());
}

TEST_F(ScriptedServers, BinaryFrameThatIsNotTextEndsTheConnection) {
    NetClient client(url("good"));
    client.start();
    client.send(typed("binary_bad"));
    auto got = gather_until_type(client, "net_closed");
    // Nothing for the bad frame, nothing read after it, no error: the connection just ends.
    EXPECT_EQ(types_of(got), (std::vector<std::string>{"net_closed"}));
    EXPECT_FALSE(client.connected());
}

TEST_F(ScriptedServers, StartWhileRunningMakesNoSecondConnection) {
    NetClient client(url("good"));
    client.start();
    client.start();
    client.send(typed("connections"));
    auto got = gather_until_type(client, "connections");
    ASSERT_EQ(got.size(), 1u);
    NetClient second(url("good"));
    second.start();
    second.send(typed("connections"));
    auto got2 = gather_until_type(second, "connections");
    ASSERT_EQ(got2.size(), 1u);
    EXPECT_EQ(got2[0]["n"].get<int>(), got[0]["n"].get<int>() + 1);
}

// Every failure to open: "net_error" with a text, then "net_closed", never connected.
void expect_open_failure(const std::string& u, const std::string& text_part) {
    SCOPED_TRACE(u);
    NetClient client(u);
    std::atomic<bool> ever_connected = false;
    client.start();
    auto got = gather(client, [&](const auto& g) {
        if (client.connected()) ever_connected = true;
        return !g.empty() && g.back().value("type", "") == "net_closed";
    });
    ASSERT_EQ(types_of(got), (std::vector<std::string>{"net_error", "net_closed"}));
    EXPECT_FALSE(ever_connected);
    EXPECT_FALSE(client.connected());
    EXPECT_NE(got[0]["message"].get<std::string>().find(text_part), std::string::npos) << got[0].dump();
}

int refused_port() {
    // A port that was just free: bound, then closed without listening.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

TEST_F(ScriptedServers, FailuresToOpenGiveNetErrorThenNetClosed) {
    expect_open_failure("wss://127.0.0.1:" + std::to_string(refused_port()), "refused");
    expect_open_failure(url("other"), "certificate verify failed");   // another host name
    expect_open_failure(url("self"), "certificate verify failed");    // not in the trust store
    expect_open_failure(url("expired"), "certificate verify failed");
    expect_open_failure(url("good", "127.0.0.2"), "");                // the certificate names 127.0.0.1 only
    expect_open_failure("ws://localhost:" + ports_.at("good"), "");   // only wss is spoken
}

TEST_F(ScriptedServers, ServerThatStopsAnsweringPingsIsLeft) {
    NetClient::Timing quick;
    quick.ping_interval = 0.2;
    quick.ping_timeout = 0.5;
    NetClient client(url("nopong"), quick);
    client.start();
    client.send(typed("echo"));
    auto got = gather_until_type(client, "echoed");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(client.connected());
    got = gather_until_type(client, "net_closed", 10s);
    EXPECT_EQ(types_of(got), (std::vector<std::string>{"net_closed"}));
    EXPECT_FALSE(client.connected());

    // The same timings against a server that answers: the connection stays.
    NetClient kept(url("good"), quick);
    kept.start();
    std::this_thread::sleep_for(1500ms);
    kept.send(typed("echo"));
    got = gather_until_type(kept, "echoed");
    EXPECT_EQ(types_of(got), (std::vector<std::string>{"echoed"}));
    EXPECT_TRUE(kept.connected());
}

}  // namespace
}  // namespace korvel
