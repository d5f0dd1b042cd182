// Two clients meeting through the real room server (korvel-rooms) on 127.0.0.1: first as
// bare network clients, then with the multiplayer module as one of the players.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <regex>
#include <thread>

#include "multijoueur/multijoueur.hpp"
#include "net/net_client.hpp"
#include "support/net_gather.hpp"
#include "support/child.hpp"
#include "support/loopback.hpp"
#include "support/multiplayer_support.hpp"
#include "support/pki.hpp"
#include "support/proc.hpp"
#include "support/tree.hpp"

namespace korvel {
namespace {

using test::gather_until_type;
using test::MessageType;
using test::types_of;
using namespace std::chrono_literals;

class RoomServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const auto& pki = test::test_pki();
        test::trust_test_ca_alone();
        // Every client of the suite comes from 127.0.0.1, many of them within seconds.
        server_ = new test::Child({KORVEL_ROOMS_EXE, "--cert", pki.server_cert.string(), "--key",
                                   pki.server_key.string(), "--port", "0", "--log-codes",
                                   "--max-new-connections-per-address", "0"});
        url_ = "wss://localhost:" + std::to_string(server_->port());
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // The code of the next room the server logs.
    static std::string next_logged_code() {
        const auto line = server_->next_line_with("room created");
        std::smatch m;
        if (!line || !std::regex_search(*line, m, std::regex("code=([A-Z0-9]+)"))) return {};
        return m[1];
    }
    static std::shared_ptr<NetClient> client() {
        auto c = std::make_shared<NetClient>(url_);
        c->start();
        return c;
    }

    static inline test::Child* server_ = nullptr;
    static inline std::string url_;
    // The multiplayer screens run on real time here: the back-off is measured.
    SystemClock time_;
    const Resources files_ = Resources::of_this_run();
    test::TestLook look_;
};

Message typed(const char* t) { return Message{{"type", t}}; }

TEST_F(RoomServer, CreateJoinRelayLeave) {
    auto a = client();
    auto b = client();
    a->send(typed("create"));
    auto got_a = gather_until_type(*a, MessageType::created);
    ASSERT_EQ(types_of(got_a), (std::vector<std::string>{"created"}));
    ASSERT_TRUE(got_a[0].code);
    const std::string code = *got_a[0].code;
    EXPECT_FALSE(got_a[0].player_id.is_null());
    EXPECT_EQ(next_logged_code(), code);

    b->send(Message{{"type", "join"}, {"code", code}});
    auto got_b = gather_until_type(*b, MessageType::start);
    EXPECT_EQ(types_of(got_b), (std::vector<std::string>{"joined", "start"}));
    EXPECT_EQ(got_b[0].code, code);
    got_a = gather_until_type(*a, MessageType::start);
    EXPECT_EQ(types_of(got_a), (std::vector<std::string>{"peer_joined", "start"}));

    a->send(Message{{"type", "relay"}, {"payload", {{"kind", "pos"}, {"x", 1000}, {"y", 1900}}}});
    b->send(Message{{"type", "relay"}, {"payload", {{"kind", "pos"}, {"x", -5}, {"y", 7}}}});
    got_b = gather_until_type(*b, MessageType::relay);
    got_a = gather_until_type(*a, MessageType::relay);
    ASSERT_EQ(got_b.size(), 1u);
    ASSERT_EQ(got_a.size(), 1u);
    EXPECT_TRUE(got_b[0].is_pos);
    EXPECT_EQ(got_b[0].x, 1000.0);
    EXPECT_EQ(got_b[0].y, 1900.0);
    EXPECT_EQ(got_a[0].x, -5.0);
    EXPECT_EQ(got_a[0].y, 7.0);

    b->send(typed("leave"));
    got_a = gather_until_type(*a, MessageType::peer_left);
    EXPECT_EQ(types_of(got_a), (std::vector<std::string>{"peer_left"}));
    EXPECT_TRUE(a->connected());
    EXPECT_TRUE(b->connected());
}

TEST_F(RoomServer, ServerStopEndsOpenConnectionsWithNetClosedAlone) {
    const auto& pki = test::test_pki();
    test::Child own(
        {KORVEL_ROOMS_EXE, "--cert", pki.server_cert.string(), "--key", pki.server_key.string(), "--port", "0"});
    NetClient c("wss://localhost:" + std::to_string(own.port()));
    c.start();
    c.send(typed("create"));
    ASSERT_EQ(types_of(gather_until_type(c, MessageType::created)), (std::vector<std::string>{"created"}));
    own.stop();
    EXPECT_EQ(types_of(gather_until_type(c, MessageType::net_closed)), (std::vector<std::string>{"net_closed"}));
    EXPECT_FALSE(c.connected());
}

// The module as the player who creates the room; a bare client as the other player.
TEST_F(RoomServer, ModuleCreatesPlaysAndIsLeft) {
    using namespace multijoueur;
    test::Clients clients(url_, true);
    test::MultiplayerScreens mode(time_, files_, look_, clients.maker());
    Surface screen = Surface::create(1280, 720, false);
    auto frames_until = [&](auto done) {
        for (int i = 0; i < 2000 && !done(); ++i) {
            mode.update(screen, 0.016, {});
            std::this_thread::sleep_for(5ms);
        }
        return done();
    };

    mode.enter();
    ASSERT_TRUE(frames_until([&] { return clients.latest().connected(); }));
    mode.handle_event(Event::key_down(Key::Digit1, "1"));
    ASSERT_TRUE(frames_until([&] { return !mode.view().room_code.empty(); }));
    EXPECT_EQ(mode.view().info, "Attente du 2e joueur...");
    const std::string code = mode.view().room_code;
    EXPECT_EQ(next_logged_code(), code);

    auto other = client();
    other->send(Message{{"type", "join"}, {"code", code}});
    ASSERT_TRUE(frames_until([&] { return mode.view().state == STATE_MULTI_GAME; }));
    // Positions both ways: the module's first one follows "start" at once.
    auto got = gather_until_type(*other, MessageType::relay);
    ASSERT_EQ(got.size(), 3u) << ::testing::PrintToString(types_of(got));
    EXPECT_EQ(types_of(got), (std::vector<std::string>{"joined", "start", "relay"}));
    EXPECT_TRUE(got.back().is_pos);
    other->send(Message{{"type", "relay"}, {"payload", {{"kind", "pos"}, {"x", 1234}, {"y", 567}}}});
    ASSERT_TRUE(frames_until([&] { return mode.view().other_tx == 1234.0; }));
    EXPECT_EQ(mode.view().other_ty, 567.0);

    other->send(typed("leave"));
    ASSERT_TRUE(frames_until([&] { return mode.view().state == STATE_MULTI_MENU; }));
    EXPECT_EQ(mode.view().info, "L'autre joueur est parti.");
    EXPECT_EQ(clients.made(), 1);  // the open connection is kept

    // Leaving and coming back keeps it too.
    mode.exit();
    mode.enter();
    EXPECT_EQ(clients.made(), 1);
}

// The mode against a server that never answers TLS and one that refuses at once, over three
// shortened open time-outs: never more than one connection or one network thread, every
// failure brings the menu back, and the back-off spaces the attempts.
TEST_F(RoomServer, UnreachableServerRetriesOneAttemptAtATime) {
    using namespace multijoueur;
    test::SilentListener silent;
    const double open_timeout = 0.4;
    struct Case {
        const char* name;
        std::string url;
        int port;
    };
    for (const Case& c : {Case{"silent", silent.url(), silent.port()},
                          Case{"refused", "wss://127.0.0.1:" + std::to_string(test::free_port()), 0}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::chrono::steady_clock::time_point> attempts;
        auto mode = std::make_unique<test::MultiplayerScreens>(time_, files_, look_, ClientMaker{[&] {
                                                      attempts.push_back(std::chrono::steady_clock::now());
                                                      NetClient::Timing t;
                                                      t.open_timeout = open_timeout;
                                                      return std::make_unique<NetClient>(c.url, t);
                                                  }});
        Surface screen = Surface::create(1280, 720, false);
        mode->enter();
        int most_threads = 0;
        int most_connections = 0;
        bool join_screen_seen = false;
        // Three failed attempts (each a time-out against the silent server), then the fourth made.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (attempts.size() < 4 && std::chrono::steady_clock::now() < deadline) {
            if (!join_screen_seen && mode->view().state == STATE_MULTI_MENU && attempts.size() == 2) {
                mode->handle_event(Event::key_down(Key::Digit2, "2"));
                join_screen_seen = mode->view().state == STATE_MULTI_JOIN;
            }
            mode->update(screen, 0.016, {});
            most_threads = std::max(most_threads, test::threads_named("korvel-net"));
            if (c.port != 0) most_connections = std::max(most_connections, test::connections_to(c.port));
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_EQ(attempts.size(), 4u);
        EXPECT_LE(most_threads, 1);
        if (c.port != 0) {
            EXPECT_EQ(most_threads, 1);  // a refused attempt may come and go between two looks
        }
        EXPECT_EQ(most_connections, c.port != 0 ? 1 : 0);
        EXPECT_TRUE(join_screen_seen);
        EXPECT_EQ(mode->view().state, STATE_MULTI_MENU);
        // A failed attempt's two messages are nearly always read in one frame, which tells the
        // connection closed; when a frame falls between them, the error the player saw stays.
        EXPECT_THAT(mode->view().info, ::testing::AnyOf(::testing::Eq("Connexion réseau fermée."),
                                                        ::testing::StartsWith("Erreur réseau: ")));
        // A client is made as soon as the one before has ended, and started a back-off later
        // (0.5 s, then 1 s): from one making to the next, the back-off before the attempt and
        // the attempt itself, which against the silent server lasts its whole time-out.
        const double least[] = {0.0, 0.5, 1.0};
        for (std::size_t i = 1; i < attempts.size(); ++i) {
            const double gap = std::chrono::duration<double>(attempts[i] - attempts[i - 1]).count();
            EXPECT_GE(gap, least[i - 1] + (c.port != 0 ? open_timeout : 0.0)) << i;
        }
        mode.reset();
        EXPECT_EQ(test::threads_named("korvel-net"), 0);
        if (c.port != 0) {
            EXPECT_EQ(test::connections_to(c.port), 0);
        }
    }
}

// A room server that restarts on the same port: the game's connection ends, it retries, and
// once the server is back exactly one connection of the game is open on it.
TEST_F(RoomServer, RestartedServerHoldsOneConnectionOfTheGame) {
    using namespace multijoueur;
    const auto& pki = test::test_pki();
    const int port = test::free_port();
    const std::vector<std::string> argv = {KORVEL_ROOMS_EXE,        "--cert", pki.server_cert.string(), "--key",
                                           pki.server_key.string(), "--port", std::to_string(port)};
    auto own = std::make_unique<test::Child>(argv);
    ASSERT_TRUE(own->wait_for("listening on"));
    test::Clients clients("wss://localhost:" + std::to_string(port), true);
    auto mode = std::make_unique<test::MultiplayerScreens>(time_, files_, look_, clients.maker());
    Surface screen = Surface::create(1280, 720, false);
    auto frames_until = [&](auto done) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            mode->update(screen, 0.016, {});
            std::this_thread::sleep_for(5ms);
        }
        return done();
    };
    mode->enter();
    ASSERT_TRUE(frames_until([&] { return clients.latest().connected(); }));
    EXPECT_EQ(test::connections_to(port), 1);
    own->stop();  // SIGTERM: the server closes its connections and goes
    ASSERT_TRUE(frames_until([&] { return mode->view().info == "Connexion réseau fermée."; }));
    own = std::make_unique<test::Child>(argv);
    ASSERT_TRUE(own->wait_for("listening on"));
    ASSERT_TRUE(frames_until([&] { return clients.latest().connected(); }));
    // Some more frames: nothing else connects.
    for (int i = 0; i < 100; ++i) {
        mode->update(screen, 0.016, {});
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(test::connections_to(port), 1);
    EXPECT_EQ(test::threads_named("korvel-net"), 1);
    mode.reset();
    EXPECT_EQ(test::connections_to(port), 0);
}

// A process ends while clients connect, are open and fail: status 0, whichever way it ends.
TEST_F(RoomServer, ProgramEndsCleanlyWithClientsRunning) {
    for (const char* mode : {"return", "exit", "quit"}) {
        SCOPED_TRACE(mode);
        const std::string cmd = std::string(KORVEL_EXIT_PROBE) + " " + mode + " " + url_;
        for (int round = 0; round < 3; ++round) EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
}

}  // namespace
}  // namespace korvel
