// Two clients meeting through the real room server (korvel-rooms) on 127.0.0.1: first as
// bare network clients, then with the multiplayer module as one of the players.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <thread>

#include "multijoueur/multijoueur.hpp"
#include "multijoueur/net_client.hpp"
#include "net_test_support.hpp"

namespace korvel {
namespace {

using test::gather_until_type;
using test::types_of;
using namespace std::chrono_literals;

class RoomServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string& d = test::test_certs();
        server_ = new test::Child({KORVEL_ROOMS_EXE, "--cert", d + "/good.pem", "--key", d + "/good.key",
                                   "--port", "0", "--log-codes"});
        const std::string line = server_->wait_for_line("listening on");
        ASSERT_FALSE(line.empty()) << "korvel-rooms did not start";
        url_ = "wss://localhost:" + line.substr(line.rfind(':') + 1);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // The code of the next room the server logs.
    static std::string next_logged_code() {
        const std::string line = server_->wait_for_line("room created");
        std::smatch m;
        if (!std::regex_search(line, m, std::regex("code=([A-Z0-9]+)"))) return {};
        return m[1];
    }
    static std::shared_ptr<NetClient> client() {
        auto c = std::make_shared<NetClient>(url_);
        c->start();
        return c;
    }

    static inline test::Child* server_ = nullptr;
    static inline std::string url_;
};

Message typed(const char* t) { return Message{{"type", t}}; }

TEST_F(RoomServer, CreateJoinRelayLeave) {
    auto a = client();
    auto b = client();
    a->send(typed("create"));
    auto got_a = gather_until_type(*a, "created");
    ASSERT_EQ(types_of(got_a), (std::vector<std::string>{"created"}));
    const std::string code = got_a[0]["code"];
    EXPECT_TRUE(got_a[0].contains("player_id"));
    EXPECT_EQ(next_logged_code(), code);

    b->send(Message{{"type", "join"}, {"code", code}});
    auto got_b = gather_until_type(*b, "start");
    EXPECT_EQ(types_of(got_b), (std::vector<std::string>{"joined", "start"}));
    EXPECT_EQ(got_b[0]["code"], code);
    got_a = gather_until_type(*a, "start");
    EXPECT_EQ(types_of(got_a), (std::vector<std::string>{"peer_joined", "start"}));

    a->send(Message{{"type", "relay"}, {"payload", {{"kind", "pos"}, {"x", 1000}, {"y", 1900}}}});
    b->send(Message{{"type", "relay"}, {"payload", {{"kind", "pos"}, {"x", -5}, {"y", 7}}}});
    got_b = gather_until_type(*b, "relay");
    got_a = gather_until_type(*a, "relay");
    ASSERT_EQ(got_b.size(), 1u);
    ASSERT_EQ(got_a.size(), 1u);
    EXPECT_EQ(got_b[0]["payload"], (Message{{"kind", "pos"}, {"x", 1000}, {"y", 1900}}));
    EXPECT_EQ(got_a[0]["payload"], (Message{{"kind", "pos"}, {"x", -5}, {"y", 7}}));

    b->send(typed("leave"));
    got_a = gather_until_type(*a, "peer_left");
    EXPECT_EQ(types_of(got_a), (std::vector<std::string>{"peer_left"}));
    EXPECT_TRUE(a->connected());
    EXPECT_TRUE(b->connected());
}

TEST_F(RoomServer, ServerStopEndsOpenConnectionsWithNetClosedAlone) {
    const std::string& d = test::test_certs();
    test::Child own({KORVEL_ROOMS_EXE, "--cert", d + "/good.pem", "--key", d + "/good.key", "--port", "0"});
    const std::string line = own.wait_for_line("listening on");
    ASSERT_FALSE(line.empty());
    NetClient c("wss://localhost:" + line.substr(line.rfind(':') + 1));
    c.start();
    c.send(typed("create"));
    ASSERT_EQ(types_of(gather_until_type(c, "created")), (std::vector<std::string>{"created"}));
    own.stop();
    EXPECT_EQ(types_of(gather_until_type(c, "net_closed")), (std::vector<std::string>{"net_closed"}));
    EXPECT_FALSE(c.connected());
}

// The module as the player who creates the room; a bare client as the other player.
TEST_F(RoomServer, ModuleCreatesPlaysAndIsLeft) {
    using namespace multijoueur;
    namespace mt = multijoueur::testing;
    std::vector<std::shared_ptr<NetClient>> made;
    mt::reset();
    mt::set_client_factory([&] {
        made.push_back(client());
        return made.back();
    });
    Surface screen = Surface::create(1280, 720, false);
    auto frames_until = [&](auto done) {
        for (int i = 0; i < 2000 && !done(); ++i) {
            update(screen, 0.016);
            std::this_thread::sleep_for(5ms);
        }
        return done();
    };

    enter();
    ASSERT_TRUE(frames_until([&] { return made.back()->connected(); }));
    handle_event(Event::key_down(Key::Digit1, "1"));
    ASSERT_TRUE(frames_until([&] { return !mt::view().room_code.empty(); }));
    EXPECT_EQ(mt::view().info, "Attente du 2e joueur...");
    const std::string code = mt::view().room_code;
    EXPECT_EQ(next_logged_code(), code);

    auto other = client();
    other->send(Message{{"type", "join"}, {"code", code}});
    ASSERT_TRUE(frames_until([&] { return mt::view().state == STATE_MULTI_GAME; }));
    // Positions both ways: the module's first one follows "start" at once.
    auto got = gather_until_type(*other, "relay");
    ASSERT_EQ(got.size(), 3u) << ::testing::PrintToString(types_of(got));
    EXPECT_EQ(types_of(got), (std::vector<std::string>{"joined", "start", "relay"}));
    EXPECT_EQ(got.back()["payload"]["kind"], "pos");
    other->send(Message{{"type", "relay"}, {"payload", {{"kind", "pos"}, {"x", 1234}, {"y", 567}}}});
    ASSERT_TRUE(frames_until([&] { return mt::view().other_tx == 1234.0; }));
    EXPECT_EQ(mt::view().other_ty, 567.0);

    other->send(typed("leave"));
    ASSERT_TRUE(frames_until([&] { return mt::view().state == STATE_MULTI_MENU; }));
    EXPECT_EQ(mt::view().info, "L'autre joueur est parti.");
    EXPECT_EQ(made.size(), 1u);  // the open connection is kept

    // Leaving and coming back keeps it too.
    exit();
    enter();
    EXPECT_EQ(made.size(), 1u);
    mt::set_client_factory(nullptr);
    mt::reset();
}

// With nothing listening, every failure brings the menu back and a new attempt starts at
// once; the frame loop goes on.
TEST_F(RoomServer, UnreachableServerRetriesWithoutEnd) {
    using namespace multijoueur;
    namespace mt = multijoueur::testing;
    int made = 0;
    mt::reset();
    mt::set_client_factory([&] {
        ++made;
        auto c = std::make_shared<NetClient>("wss://127.0.0.1:1");
        c->start();
        return c;
    });
    Surface screen = Surface::create(1280, 720, false);
    enter();
    bool joined_screen_seen = false;
    for (int i = 0; i < 100; ++i) {
        if (i == 50) {
            handle_event(Event::key_down(Key::Digit2, "2"));
            joined_screen_seen = mt::view().state == STATE_MULTI_JOIN;
        }
        update(screen, 0.016);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(joined_screen_seen);
    EXPECT_EQ(mt::view().state, STATE_MULTI_MENU);
    EXPECT_EQ(mt::view().info, "Connexion réseau fermée.");
    EXPECT_GT(made, 5);
    mt::set_client_factory(nullptr);
    mt::reset();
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
