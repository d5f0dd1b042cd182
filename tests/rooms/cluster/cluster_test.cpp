// Several real korvel-rooms instances sharing one real redis-server (and, last, behind a real
// HAProxy), all started here on free ports of 127.0.0.1 and ended by their PIDs.
#include <gtest/gtest.h>
#include <hiredis/hiredis.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/messages.hpp"
#include "support/loopback.hpp"
#include "support/pki.hpp"
#include "support/rooms/redis_server.hpp"
#include "support/rooms/room_steps.hpp"
#include "support/rooms/rooms_server.hpp"
#include "support/tree.hpp"

namespace korvel::test {
namespace {

using korvel::protocol::Json;
using namespace std::chrono_literals;

const std::string EXE = KORVEL_ROOMS_EXE;

// One instance on the shared Redis, ready once both of its Redis connections are up.
std::unique_ptr<RoomsServer> instance_at(const std::string& url, const std::string& liveness = "2",
                                         std::vector<std::string> extra = {}) {
    std::vector<std::string> options = {"--redis", url, "--redis-liveness", liveness};
    for (const auto& o : open_limits()) options.push_back(o);
    options.insert(options.end(), extra.begin(), extra.end());
    auto p = std::make_unique<RoomsServer>(EXE, options);
    p->wait_for_redis();
    return p;
}

std::unique_ptr<RoomsServer> instance(const RedisServer& redis, const std::string& liveness = "2",
                                      std::vector<std::string> extra = {}) {
    return instance_at(redis.url(), liveness, std::move(extra));
}

WsClient client(std::uint16_t port, const std::string& from = "127.0.0.1") {
    return WsClient(port, test_pki().ca_cert.string(), from);
}

// The next message, or nothing when none comes within `timeout` (the read stays in flight).
std::optional<std::string> try_read(WsClient& c, std::chrono::milliseconds timeout) {
    try {
        return c.read(timeout);
    } catch (const Timeout&) {
        return std::nullopt;
    }
}

std::string relay_text(int i) { return korvel::protocol::to_text(korvel::protocol::make_relay(i, -i)); }

// `n` relays each way, interleaved; each side reads all of the other's, in order.
void relay_both_ways(WsClient& a, WsClient& b, int n) {
    for (int i = 0; i < n; ++i) {
        a.send(relay_text(i));
        b.send(relay_text(1000 + i));
    }
    for (int i = 0; i < n; ++i) {
        const Json at_b = read_json(b);
        ASSERT_EQ(at_b.at("type"), "relay");
        ASSERT_EQ(at_b.at("payload").at("x"), i);
        const Json at_a = read_json(a);
        ASSERT_EQ(at_a.at("payload").at("x"), 1000 + i);
    }
}

// "create" again and again until a room is made (Redis being back): false after `timeout`.
bool creates_within(WsClient& c, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        c.send(R"({"type": "create"})");
        if (read_json(c).at("type") == "created") return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

std::string join_text(const std::string& code) { return korvel::protocol::to_text(korvel::protocol::make_join(code)); }

std::string instance_id(Child& p) {
    const std::string line = *p.wait_for("this instance is ");
    return line.substr(line.rfind(' ') + 1);
}

// What is left of `total`, counted from `since`: deadlines taken from one moment.
std::chrono::milliseconds left_of(std::chrono::steady_clock::time_point since, std::chrono::milliseconds total) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(since + total - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds(1));
}

double started_rooms(std::uint16_t metrics_port) {
    return parse_metrics(http_get(metrics_port, "/metrics").body)
        .at("korvel_rooms_rooms{state=\"started\"}");
}

TEST(Cluster, RoomsSpanTwoInstances) {
    RedisServer redis;
    auto one = instance(redis);
    auto two = instance(redis);
    WsClient a = client(one->port());
    WsClient b = client(two->port());
    pair_up(a, b);
    relay_both_ways(a, b, 200);
    // "leave" on one instance reaches the peer on the other.
    b.send(R"({"type": "leave"})");
    EXPECT_EQ(read_type(a), "peer_left");
    a.send(relay_text(1));  // in no room now: goes nowhere
    // The other way round, ended by a cut connection.
    WsClient c = client(two->port());
    WsClient d = client(one->port());
    pair_up(c, d);
    relay_both_ways(c, d, 5);
    c.drop();
    EXPECT_EQ(read_type(d), "peer_left");
    // A room's code is found from any instance only while it awaits its second player.
    const std::string code = create_room(a);
    WsClient e = client(two->port());
    WsClient f = client(two->port());
    e.send(korvel::protocol::to_text(korvel::protocol::make_join(code)));
    EXPECT_EQ(read_type(e), "joined");
    f.send(korvel::protocol::to_text(korvel::protocol::make_join(code)));
    EXPECT_EQ(read_json(f).at("message"), "room_unavailable");
    f.send(R"({"type": "join", "code": "NOROOM"})");
    EXPECT_EQ(read_json(f).at("message"), "room_unavailable");
}

// What Redis delivers is outside input too: malformed channel messages, and well-formed ones
// about pairings that do not exist, change nothing. Whatever a relay carries reaches the player
// inside a relay: a forged one cannot become "peer_left" or "start".
TEST(Cluster, ChannelMessagesCannotBecomeAnythingElse) {
    RedisServer redis;
    auto one = instance(redis);
    auto two = instance(redis);
    const std::string id1 = instance_id(*one), id2 = instance_id(*two);
    WsClient a = client(one->port());  // session 1 of instance one
    WsClient b = client(two->port());  // session 1 of instance two
    pair_up(a, b);
    RedisClient r(redis.port());
    const std::string deep = std::string(40, '[') + std::string(40, ']');
    const std::vector<std::string> junk = {"",
                                           "relay",
                                           "relay " + id1 + " 1",
                                           "relay " + id1 + " 1 1\nnot json",
                                           "relay " + id1 + " 1 1\n{\"type\": ",
                                           "relay " + id1 + " 1 1\n" + deep,
                                           "relay " + id1 + " 2 1\n{\"type\": \"relay\", \"payload\": 666}",
                                           "left " + id1 + " 2 1",
                                           "left " + id1 + " 99999999999999999999999 1",
                                           "join " + id2 + " 1 ../../x",
                                           "join x 1 AAAAAA extra",
                                           "joined " + id1 + " 5 1 AAAAAA",
                                           "refused " + id1 + " 1 AAAAAA",
                                           "peer_left " + id1 + " 1 1",
                                           std::string("\0\xff\n\n", 4),
                                           "relay " + std::string(200, 'f') + " 1 1\n{}",
                                           "relay " + id1 + " -1 1\n{}"};
    for (const auto& m : junk) {
        for (const auto& id : {id1, id2}) r.run({"PUBLISH", "korvel:to:" + id, m});
    }
    // Well formed, from the real pairing, with messages of other types as payloads.
    for (const char* payload : {R"({"type": "peer_left"})", R"({"type": "start"})"}) {
        r.run({"PUBLISH", "korvel:to:" + id2, "relay " + id1 + " 1 1\n" + payload});
        const Json got = read_json(b);
        EXPECT_EQ(got.at("type"), "relay") << got.dump();
        EXPECT_EQ(got.at("payload"), Json::parse(payload));
    }
    // The room is untouched: the next message each side gets is the other's real relay.
    relay_both_ways(a, b, 3);
    EXPECT_EQ(one->wait_exit(0ms), std::nullopt);
    EXPECT_EQ(two->wait_exit(0ms), std::nullopt);
}

TEST(Cluster, FailedJoinsCountOnEveryInstance) {
    RedisServer redis;
    auto one = instance(redis, "2", {"--max-failed-joins", "4"});
    auto two = instance(redis, "2", {"--max-failed-joins", "4"});
    WsClient a = client(one->port());
    WsClient b = client(two->port());
    WsClient creator = client(one->port());
    const std::string code = create_room(creator);
    // Two failures on each instance (one with a code that is no code at all) block the address.
    for (const char* bad : {"ZZZZZZ", "not a code", "YYYYYY", ""}) {
        WsClient& c = bad[0] == 'Z' || bad[0] == 'n' ? a : b;
        c.send(korvel::protocol::to_text(korvel::protocol::make_join(bad)));
        ASSERT_EQ(read_json(c).at("message"), "room_unavailable");
    }
    // Each instance counts its failures in Redis on a connection of its own, and a refusal may
    // reach the client before its count reaches Redis: the next join, on the other instance,
    // could otherwise be looked up before the last count lands. Wait until one of them has
    // seen the address blocked.
    bool blocked = false;
    for (int i = 0; i < 100 && !blocked; ++i) {
        blocked = two->wait_for("joins blocked for", 50ms).has_value() ||
                  one->wait_for("joins blocked for", 50ms).has_value();
    }
    ASSERT_TRUE(blocked) << "four failed joins over two instances did not block the address";
    b.send(korvel::protocol::to_text(korvel::protocol::make_join(code)));
    EXPECT_EQ(read_json(b).at("message"), "room_unavailable");
}

TEST(Cluster, ThousandRoomsOnTwoInstancesHaveDistinctCodes) {
    RedisServer redis;
    // The default liveness: a claim lives that long between refreshes, and with the suite's
    // 2 s an instance starved of the CPU by tests running beside it could let some lapse just
    // before they are counted below (the next refresh writes them back).
    auto one = instance(redis, "10");
    auto two = instance(redis, "10");
    std::vector<WsClient> clients;
    std::set<std::string> codes;
    for (int i = 0; i < 1000; ++i) {
        clients.push_back(client(i % 2 == 0 ? one->port() : two->port()));
        codes.insert(create_room(clients.back()));
    }
    EXPECT_EQ(codes.size(), 1000u);
    // And Redis holds one claim for each.
    const auto keys = RedisClient(redis.port()).run({"KEYS", "korvel:room:*"});
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(keys->elements, 1000u);
}

TEST(Cluster, PeersOfAKilledInstanceAreToldPeerLeft) {
    RedisServer redis;
    // Liveness 1 s: a dead instance must be noticed within 1.2 s.
    auto one = instance(redis, "1");
    auto two = instance(redis, "1");
    WsClient a = client(one->port());
    WsClient b = client(two->port());
    WsClient c = client(two->port());
    WsClient d = client(one->port());
    pair_up(a, b);  // home on the instance that dies
    pair_up(c, d);  // home on the one that lives
    one->signal(SIGKILL);
    ASSERT_TRUE(one->wait_exit());
    // The promised 1.2 s, with room for a loaded machine; never 15 s.
    EXPECT_EQ(read_type(b, 4s), "peer_left");
    EXPECT_EQ(read_type(c, 4s), "peer_left");
    EXPECT_TRUE(two->wait_for("is gone"));
}

TEST(Cluster, RedisGoesAwayAndComesBack) {
    RedisServer redis;
    auto one = instance(redis, "3");
    auto two = instance(redis, "3");
    WsClient a = client(one->port());
    WsClient b = client(two->port());
    pair_up(a, b);

    // A short outage: the instances keep running, say so once, and the room goes on.
    redis.stop();
    ASSERT_TRUE(one->wait_for("redis (commands): connection lost"));
    ASSERT_TRUE(two->wait_for("redis (commands): connection lost"));
    WsClient e = client(one->port());
    e.send(R"({"type": "create"})");
    EXPECT_EQ(read_json(e).at("message"), "service_unavailable");
    // Rooms of one instance need no Redis for their relays.
    redis.start();
    const auto back = [](Child& p) {
        return p.wait_for_line([](const std::string& l) { return l.find("connected to") != std::string::npos; }, 10s,
                               p.lines().size() - 1) &&
               p.wait_for_last("connected to");
    };
    ASSERT_TRUE(back(*one));
    ASSERT_TRUE(back(*two));
    // Both subscribers are back once a relay goes through; those sent while away were lost.
    std::optional<Json> got;
    for (int i = 0; i < 50 && !got; ++i) {
        a.send(relay_text(7));
        if (auto t = try_read(b, 200ms)) got = Json::parse(*t);
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->at("type"), "relay");
    // A long outage: both players are told.
    while (try_read(b, 300ms)) {}
    redis.stop();
    EXPECT_EQ(read_type(a, 8s), "peer_left");
    EXPECT_EQ(read_type(b, 8s), "peer_left");
    redis.start();
    ASSERT_TRUE(one->wait_for_last("connected to"));
    // New rooms work again across instances.
    WsClient c = client(one->port());
    WsClient d = client(two->port());
    for (int i = 0; i < 100; ++i) {
        c.send(R"({"type": "create"})");
        if (read_json(c).at("type") == "created") break;
        std::this_thread::sleep_for(100ms);  // waiting for the other connection to be back
    }
    c.send(R"({"type": "leave"})");
    pair_up(c, d);
    relay_both_ways(c, d, 10);
    EXPECT_EQ(one->wait_exit(0ms), std::nullopt) << "an instance ended";
}

// Redis restarted (and so emptied) while players left, dropped and an instance died: each of
// their peers on other instances is told within 1.2 times the liveness time of Redis being
// back, whatever was lost meanwhile; a room whose two players are still there goes on.
TEST(Cluster, ARedisRestartEndsOnlyThePairingsThatEnded) {
    constexpr auto L = 4000ms;
    RedisServer redis;
    auto one = instance(redis, "4", {"--metrics", "127.0.0.1:0"});
    auto two = instance(redis, "4");
    auto three = instance(redis, "4");
    WsClient a = client(one->port()), b = client(two->port());
    WsClient d = client(one->port()), c = client(two->port());
    WsClient e = client(one->port()), f = client(three->port());
    WsClient g = client(one->port()), h = client(two->port());
    pair_up(a, b);  // b leaves while Redis is away
    pair_up(d, c);  // d's connection drops meanwhile
    pair_up(e, f);  // f's instance dies meanwhile
    pair_up(g, h);  // both stay
    EXPECT_EQ(started_rooms(one->metrics_port()), 4);

    redis.stop();
    for (auto* p : {one.get(), two.get()}) ASSERT_TRUE(p->wait_for("redis (events): connection lost"));
    b.send(R"({"type": "leave"})");
    ASSERT_TRUE(two->wait_for("left a room of another instance (leave)"));
    d.drop();
    ASSERT_TRUE(one->wait_for("room closed (disconnect)"));
    three->signal(SIGKILL);
    ASSERT_TRUE(three->wait_exit());
    redis.start();
    const auto back = std::chrono::steady_clock::now();
    // 1.2 L, and a second and a half more for a loaded machine.
    const auto promised = L * 6 / 5 + 1500ms;
    for (WsClient* told : {&a, &c, &e}) EXPECT_EQ(read_type(*told, left_of(back, promised)), "peer_left");
    EXPECT_EQ(started_rooms(one->metrics_port()), 1);
    // Checked again and again since: the room that lost nothing goes on, nothing lost.
    EXPECT_EQ(try_read(g, L / 2), std::nullopt);
    EXPECT_EQ(try_read(h, 100ms), std::nullopt);
    relay_both_ways(g, h, 20);
    EXPECT_EQ(started_rooms(one->metrics_port()), 1);
}

// The home paired its creator and said "joined" to an instance that never heard it (it is
// alive, but its messages were lost): the creator is not left paired with a ghost.
TEST(Cluster, ACreatorIsNotLeftWithAJoinerThatNeverHeardJoined) {
    RedisServer redis;
    auto one = instance(redis, "2");
    WsClient a = client(one->port());
    const std::string code = create_room(a);
    RedisClient r(redis.port());
    const std::string deaf = "00000000deadbeef";
    r.run({"HSET", "korvel:instance:" + deaf, "alive", "1"});
    r.run({"PUBLISH", "korvel:to:" + instance_id(*one), "join " + deaf + " 5 " + code});
    EXPECT_EQ(read_type(a), "peer_joined");
    EXPECT_EQ(read_type(a), "start");
    // Two checks a fifth of L apart, and room for a loaded machine.
    EXPECT_EQ(read_type(a, 800ms + 2000ms), "peer_left");
    EXPECT_TRUE(one->wait_for("is over on its side"));
}

// A join waiting for a room of another instance, then "leave" or "create": the answer that
// comes afterwards does not put the client in that room, and the home hears that nobody came.
// The home here is the test itself, so the answer comes exactly when the test chooses.
TEST(Cluster, LeaveOrCreateEndsAJoinStillWaitingForTheHome) {
    RedisServer redis;
    auto two = instance(redis, "3");
    const std::string id2 = instance_id(*two);
    const std::string home = "00000000cafebabe";
    RedisClient r(redis.port());
    RedisClient home_channel(redis.port());
    home_channel.run({"SUBSCRIBE", "korvel:to:" + home});
    r.run({"HSET", "korvel:instance:" + home, "alive", "1"});
    for (const char* then : {"leave", "create"}) {
        SCOPED_TRACE(then);
        const std::string code = std::string(then) == "leave" ? "QQQQQ1" : "QQQQQ2";
        r.run({"SET", "korvel:room:" + code, home});
        WsClient b = client(two->port());
        b.send(join_text(code));
        const std::string asked = home_channel.next_message();
        ASSERT_EQ(asked.rfind("join " + id2 + " ", 0), 0u) << asked;
        const std::string session = asked.substr(6 + id2.size(), asked.size() - 7 - id2.size() - code.size());
        b.send(std::string(R"({"type": ")") + then + "\"}");
        if (std::string(then) == "create") {
            EXPECT_EQ(read_type(b), "created");
        }
        // Its answer says the instance has read what came before.
        b.send("{}");
        ASSERT_EQ(read_json(b).at("message"), "bad_request");
        r.run({"PUBLISH", "korvel:to:" + id2, "joined " + home + " 1 " + session + " " + code});
        EXPECT_EQ(home_channel.next_message(), "left " + id2 + " " + session + " 1");
        EXPECT_EQ(try_read(b, 500ms), std::nullopt) << "joined after its own " << then;
    }
    // Sent at once, against a real home. The join may be answered before the instance reads
    // the "leave" (it is then a plain leave), or not: either way the joiner ends in no room.
    auto one = instance(redis, "3");
    WsClient a = client(one->port());
    WsClient b = client(two->port());
    const std::string code = create_room(a);
    b.send(join_text(code));
    b.send(R"({"type": "leave"})");
    if (const auto first = try_read(a, 1000ms)) {
        EXPECT_EQ(Json::parse(*first).at("type"), "peer_joined");
        EXPECT_EQ(read_type(a), "start");
        EXPECT_EQ(read_type(a), "peer_left");
    }
    if (const auto first = try_read(b, 300ms)) {
        EXPECT_EQ(Json::parse(*first).at("type"), "joined");
        EXPECT_EQ(read_type(b), "start");
    }
    b.send(relay_text(1));
    EXPECT_EQ(try_read(a, 500ms), std::nullopt) << "the joiner is still in the room";
}

// Redis's port answers TCP but nothing else (a stalled proxy): the handshake's deadline gives
// up, says so once, and tries again; once a real Redis has the port, "create" works.
TEST(Cluster, APortThatNeverAnswersIsGivenUpAndTriedAgain) {
    const std::uint16_t port = free_port();
    std::optional<SilentListener> silent(std::in_place, port);
    const std::string url = "redis://127.0.0.1:" + std::to_string(port);
    RoomsServer one(EXE, {"--redis", url, "--redis-liveness", "2"});
    for (const char* link : {"commands", "events"}) {
        ASSERT_TRUE(one.wait_for(std::string("redis (") + link +
                                 "): cannot connect to 127.0.0.1:" + std::to_string(port) + ": no answer within"));
    }
    WsClient a = client(one.port());
    a.send(R"({"type": "create"})");
    EXPECT_EQ(read_json(a).at("message"), "service_unavailable");
    // Several more attempts fail the same way, quietly.
    std::this_thread::sleep_for(4s);
    silent.reset();
    RedisServer redis(port, "");
    EXPECT_TRUE(creates_within(a, 15s));
    std::size_t gave_up = 0;
    for (const auto& l : one.lines()) gave_up += l.find("cannot connect") != std::string::npos ? 1 : 0;
    EXPECT_EQ(gave_up, 2u) << "one line per connection and change of state";
}

// Redis frozen (SIGSTOP): both connections notice, the subscriber included, and the instance
// serves again once Redis thaws.
TEST(Cluster, AFrozenRedisIsNoticedOnBothConnections) {
    RedisServer redis;
    auto one = instance(redis, "2");
    redis.signal(SIGSTOP);
    for (const char* link : {"commands", "events"}) {
        // Three probes a fifth of L apart, and room for a loaded machine.
        EXPECT_TRUE(one->wait_for(std::string("redis (") + link + "): connection lost: no reply to", 5s));
    }
    redis.signal(SIGCONT);
    WsClient a = client(one->port());
    EXPECT_TRUE(creates_within(a, 15s));
}

// Redis stopped for 3 s (shorter than the liveness time) under rooms that span the two
// instances and relay at 30 a second each way: the relays held up meanwhile reach the other
// instance in one burst once Redis runs again, and each client gets all of them, in order,
// however many that burst puts in its queue at once. Nobody is closed.
TEST(Cluster, ARedisStallOfThreeSecondsEndsNoRoomAndLosesNoRelay) {
    RedisServer redis;
    // The default queue and liveness (the shared helper raises the queue for its load tests).
    const std::vector<std::string> limits = {"--max-queue", "64"};
    auto one = instance(redis, "10", limits);
    auto two = instance(redis, "10", limits);
    constexpr int ROOMS = 5;
    std::vector<WsClient> clients;  // 2r on one, 2r + 1 on two
    for (int r = 0; r < ROOMS; ++r) {
        clients.push_back(client(one->port()));
        clients.push_back(client(two->port()));
        pair_up(clients[2 * r], clients[2 * r + 1]);
        ASSERT_FALSE(::testing::Test::HasFailure());
    }
    // Thawed however the test ends.
    struct Thaw {
        RedisServer& redis;
        bool frozen = false;
        void operator()() {
            if (frozen) redis.signal(SIGCONT);
            frozen = false;
        }
        ~Thaw() { (*this)(); }
    } thaw{redis};
    const auto text = [](int from, int n) { return korvel::protocol::to_text(korvel::protocol::make_relay(from, n)); };
    // Nobody reads meanwhile: a few KiB per client wait in the kernel's buffers.
    const auto begin = std::chrono::steady_clock::now();
    int sent = 0;
    for (auto next = begin; next < begin + 7s; next += 33ms, ++sent) {
        std::this_thread::sleep_until(next);
        if (!thaw.frozen && sent > 0 && next >= begin + 1s && next < begin + 4s) {
            redis.signal(SIGSTOP);
            thaw.frozen = true;
        }
        if (thaw.frozen && next >= begin + 4s) thaw();
        for (int i = 0; i < 2 * ROOMS; ++i) clients[i].send(text(i, sent));
    }
    thaw();
    for (int i = 0; i < 2 * ROOMS; ++i) {
        for (int n = 0; n < sent; ++n) {
            const auto got = clients[i].read(30s);
            ASSERT_TRUE(got) << "client " << i << " closed after " << n << " of " << sent << " relays, code "
                             << clients[i].close_code();
            ASSERT_EQ(*got, text(i ^ 1, n)) << "client " << i;
        }
    }
    for (Child* p : {one.get(), two.get()}) {
        for (const auto& l : p->lines()) EXPECT_EQ(l.find(" closed: "), std::string::npos) << l;
    }
    for (auto& c : clients) c.close();
}

std::string sha256_hex(const std::string& text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        static constexpr char HEX[] = "0123456789abcdef";
        hex += HEX[digest[i] >> 4];
        hex += HEX[digest[i] & 15];
    }
    return hex;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The packaged Redis settings that docs/operating.md shows, their ACL included: the instances do all
// they do under it (a database of their own, scripts, pub/sub, a graceful stop), and their user
// can reach nothing else.
TEST(Cluster, InstancesWorkUnderThePackagedRedisSettings) {
    const std::string source = std::string(KORVEL_TEST_SOURCE_ROOT) + "/packaging/redis-korvel-rooms.conf";
    std::string config = read_file(source);
    const auto user_line = config.substr(config.find("\nuser ") + 1,
                                         config.find('\n', config.find("\nuser ") + 1) - config.find("\nuser ") - 1);
    EXPECT_NE(read_file(std::string(KORVEL_TEST_SOURCE_ROOT) + "/docs/operating.md").find(user_line), std::string::npos)
        << "docs/operating.md shows another ACL than the packaged one";
    const std::string password = "rooms-Pa55-for-test";
    const std::string placeholder = "PASSWORD_SHA256";
    const auto at = config.find(placeholder, config.find("\nuser "));
    ASSERT_NE(at, std::string::npos);
    config.replace(at, placeholder.size(), sha256_hex(password));
    const std::string dir = test_pki().dir.string();
    std::ofstream(dir + "/redis-korvel-rooms.conf") << config;
    std::ofstream(dir + "/redis.password") << password << "\n";
    RedisServer redis(free_port(), dir + "/redis-korvel-rooms.conf");

    const std::vector<std::string> extra = {
        "--redis-password-file", dir + "/redis.password", "--max-failed-joins", "2", "--drain-seconds", "0"};
    auto one = instance_at(redis.url() + "/3", "2", extra);
    auto two = instance_at(redis.url() + "/3", "2", extra);
    WsClient a = client(one->port()), b = client(two->port());
    pair_up(a, b);
    relay_both_ways(a, b, 5);
    std::this_thread::sleep_for(1s);  // a few beats: hashes written, pairings checked, codes kept
    b.send(R"({"type": "leave"})");
    EXPECT_EQ(read_type(a), "peer_left");
    pair_up(b, a);
    EXPECT_EQ(two->stop(), 0);
    EXPECT_EQ(read_type(a, 3s), "peer_left");
    // Last, as every client here comes from one address.
    WsClient c = client(one->port());
    for (const char* bad : {"ZZZZZZ", "YYYYYY", "XXXXXX"}) {
        c.send(join_text(bad));
        EXPECT_EQ(read_json(c).at("message"), "room_unavailable");
    }
    EXPECT_TRUE(one->wait_for("joins blocked for"));
    for (auto* p : {one.get(), two.get()}) {
        for (const auto& l : p->lines()) EXPECT_EQ(l.find("refused"), std::string::npos) << l;
    }

    RedisClient outsider(redis.port());
    const auto fails = [&](const std::vector<std::string>& args) {
        const auto r = outsider.run(args);
        return r != nullptr && r->type == REDIS_REPLY_ERROR;
    };
    EXPECT_FALSE(fails({"AUTH", password}));
    EXPECT_FALSE(fails({"SET", "korvel:x", "1"}));
    for (const auto& args : std::vector<std::vector<std::string>>{{"SET", "other", "1"},
                                                                  {"PUBLISH", "other", "x"},
                                                                  {"SUBSCRIBE", "__keyspace@0__:*"},
                                                                  {"EVAL", "return redis.call('GET', 'other')", "0"},
                                                                  {"KEYS", "*"},
                                                                  {"FLUSHALL"},
                                                                  {"CONFIG", "GET", "*"},
                                                                  {"SCRIPT", "FLUSH"},
                                                                  {"FUNCTION", "LIST"},
                                                                  {"CLIENT", "LIST"},
                                                                  {"DEBUG", "SLEEP", "0"},
                                                                  {"SHUTDOWN"},
                                                                  {"ACL", "LIST"},
                                                                  {"REPLICAOF", "NO", "ONE"},
                                                                  {"SUBSCRIBE", "__sentinel__:hello"},
                                                                  {"PSUBSCRIBE", "korvel:*"}}) {
        EXPECT_TRUE(fails(args)) << args[0];
    }
}

// The packaged HAProxy example in front of two instances ("rooms8443" and "rooms8444"), with
// only its addresses changed to this test's ports, plus a stats page the test reads the
// servers' states from.
class Haproxy {
public:
    Haproxy(std::uint16_t port1, std::uint16_t health1, std::uint16_t port2, std::uint16_t health2) {
        std::ifstream in(std::string(KORVEL_TEST_SOURCE_ROOT) + "/packaging/haproxy-korvel-rooms.cfg");
        std::stringstream cfg;
        cfg << in.rdbuf();
        std::string text = cfg.str();
        const auto replace = [&](const std::string& from, const std::string& to) {
            const auto at = text.find(from);
            if (at == std::string::npos) throw std::runtime_error("not in the HAProxy example: " + from);
            text.replace(at, from.size(), to);
        };
        replace("bind :443", "bind 127.0.0.1:" + std::to_string(front_));
        replace("127.0.0.1:8443 check port 18443",
                "127.0.0.1:" + std::to_string(port1) + " check port " + std::to_string(health1));
        replace("127.0.0.1:8444 check port 18444",
                "127.0.0.1:" + std::to_string(port2) + " check port " + std::to_string(health2));
        replace("log /dev/log local0", "log stdout format raw local0");
        if (::getuid() != 0) {
            replace("user haproxy", "");
            replace("group haproxy", "");
        }
        text += "\nlisten stats\n    mode http\n    option httplog\n    bind 127.0.0.1:" + std::to_string(stats_) +
                "\n    stats enable\n    stats uri /stats\n";
        const std::string path = test_pki().dir.string() + "/haproxy-" + std::to_string(front_) + ".cfg";
        std::ofstream(path) << text;
        process_ = std::make_unique<Child>(std::vector<std::string>{"/usr/sbin/haproxy", "-db", "-f", path});
        if (!wait_port_open(front_)) throw std::runtime_error("HAProxy did not start");
    }
    ~Haproxy() {
        process_->signal(SIGTERM);
        process_->wait_exit();
    }

    std::uint16_t front() const { return front_; }

    // A column of a server's row of the stats ("status": "UP", "DOWN", "UP 1/2"...).
    std::string stat(const std::string& server, const std::string& column) const {
        std::istringstream csv(http_get(stats_, "/stats;csv").body);
        std::string line;
        std::getline(csv, line);
        const auto fields = [](const std::string& l) {
            std::vector<std::string> f;
            std::stringstream in(l);
            for (std::string x; std::getline(in, x, ',');) f.push_back(x);
            return f;
        };
        const auto header = fields(line.substr(2));  // "# pxname,svname,..."
        const auto at = static_cast<std::size_t>(std::find(header.begin(), header.end(), column) - header.begin());
        while (std::getline(csv, line)) {
            const auto row = fields(line);
            if (row.size() > at && row[0] == "korvel_rooms_instances" && row[1] == server) return row[at];
        }
        return "";
    }

private:
    std::uint16_t front_ = free_port();
    std::uint16_t stats_ = free_port();
    std::unique_ptr<Child> process_;
};

double metric(std::uint16_t port, const std::string& name) {
    return parse_metrics(http_get(port, "/metrics").body)[name];
}

// An instance behind the HAProxy example, as the template unit runs it: its health port, and
// PROXY protocol headers believed from HAProxy's address (its direct clients in the tests come
// from 127.0.0.2 and up).
std::unique_ptr<RoomsServer> instance_behind_haproxy(const RedisServer& redis, std::uint16_t health,
                                               std::vector<std::string> extra = {}) {
    std::vector<std::string> options = {"--metrics", "127.0.0.1:" + std::to_string(health), "--proxy-protocol",
                                        "127.0.0.1"};
    options.insert(options.end(), extra.begin(), extra.end());
    return instance(redis, "2", options);
}

// Two instances on one Redis, each with its health port, behind the HAProxy example.
class ClusterBehindHaproxy : public ::testing::Test {
protected:
    RedisServer redis;
    const std::uint16_t health1 = free_port(), health2 = free_port();
    std::unique_ptr<RoomsServer> one = instance_behind_haproxy(redis, health1);
    std::unique_ptr<RoomsServer> two = instance_behind_haproxy(redis, health2);
    const Haproxy haproxy{one->port(), health1, two->port(), health2};

    void SetUp() override {
        // leastconn spreads players only over instances HAProxy sees UP: on a busy machine an
        // instance's first checks can come before its Redis link, and so before it is ready.
        bool up = false;
        for (int i = 0; i < 200 && !up; ++i) {
            up = haproxy.stat("rooms8443", "status") == "UP" && haproxy.stat("rooms8444", "status") == "UP";
            if (!up) std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(up) << haproxy.stat("rooms8443", "status") << ", " << haproxy.stat("rooms8444", "status");
    }
};

// The documented deployment: players through HAProxy, rooms on both instances.
TEST_F(ClusterBehindHaproxy, TwentyRooms) {
    // Two players per address: within HAProxy's own limits per source.
    std::vector<WsClient> clients;
    for (int i = 0; i < 40; ++i) clients.push_back(client(haproxy.front(), "127.0.0." + std::to_string(10 + i / 2)));
    for (int i = 0; i < 40; i += 2) {
        SCOPED_TRACE("room " + std::to_string(i / 2));
        pair_up(clients[static_cast<std::size_t>(i)], clients[static_cast<std::size_t>(i) + 1]);
        relay_both_ways(clients[static_cast<std::size_t>(i)], clients[static_cast<std::size_t>(i) + 1], 3);
    }
    // Both instances had players, and tell their Redis side on /metrics.
    for (auto* p : {one.get(), two.get()}) EXPECT_TRUE(p->wait_for("opened from"));
    for (const auto port : {health1, health2}) {
        const auto metrics = http_get(port, "/metrics").body;
        EXPECT_NE(metrics.find("korvel_rooms_redis_connected 1"), std::string::npos) << metrics;
        EXPECT_NE(metrics.find("korvel_rooms_redis_messages_total{direction=\"published\"}"), std::string::npos);
    }
    for (auto& c : clients) c.close();
}

// A rolling restart's first half: one instance drains. Its room (shared with the other
// instance) keeps relaying, HAProxy takes it out of rotation on its /readyz, and every new
// player lands on the other instance, even before the check has seen the drain (a refused
// connection is redispatched). A room waiting there cannot be joined from the other instance
// any more. The playing room's end ends the drain.
TEST_F(ClusterBehindHaproxy, NewPlayersGoToTheOtherInstanceWhileOneDrains) {
    // Fewest connections first: one player on each instance.
    WsClient a = client(haproxy.front());
    WsClient b = client(haproxy.front());
    pair_up(a, b);
    ASSERT_EQ(metric(health1, "korvel_rooms_sessions"), 1);
    ASSERT_EQ(metric(health2, "korvel_rooms_sessions"), 1);
    WsClient waiting = client(one->port(), "127.0.0.2");
    const std::string code = create_room(waiting);

    one->signal(SIGTERM);
    ASSERT_TRUE(one->wait_for("draining: 1 rooms playing"));
    std::vector<WsClient> newcomers;
    for (int i = 0; i < 6; ++i) {
        newcomers.push_back(client(haproxy.front()));
        create_room(newcomers.back());
        relay_both_ways(a, b, 5);
    }
    EXPECT_EQ(metric(health1, "korvel_rooms_sessions"), 2);
    EXPECT_EQ(metric(health2, "korvel_rooms_sessions"), 7);
    newcomers[0].send(korvel::protocol::to_text(korvel::protocol::make_join(code)));
    EXPECT_EQ(read_json(newcomers[0]).at("message"), "room_unavailable");
    bool down = false;
    for (int i = 0; i < 100 && !down; ++i) {
        down = haproxy.stat("rooms8443", "status") == "DOWN";
        if (!down) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(down) << haproxy.stat("rooms8443", "status");
    EXPECT_EQ(haproxy.stat("rooms8444", "status"), "UP");
    relay_both_ways(a, b, 5);

    b.send(R"({"type": "leave"})");
    EXPECT_EQ(read_type(a), "peer_left");
    EXPECT_EQ(waiting.read_until_closed(), 1001);
    EXPECT_EQ(one->wait_exit(), 0);
    EXPECT_TRUE(one->wait_for("drain over: no room is playing", 0ms));
    EXPECT_EQ(two->wait_exit(0ms), std::nullopt);
}

// Idle connections held on an instance's metrics port, renewed as fast as the server lets them
// go: HAProxy's checks of /readyz still get their answers and the instance stays UP.
TEST_F(ClusterBehindHaproxy, IdleConnectionsOnTheMetricsPortDoNotTakeAnInstanceOut) {
    std::vector<std::unique_ptr<SilentSocket>> idle;
    // About four check intervals (inter 2s, fall 2), eight fresh idle connections every second.
    for (int second = 0; second < 8; ++second) {
        std::vector<std::unique_ptr<SilentSocket>> fresh;
        for (int i = 0; i < 8; ++i) fresh.push_back(std::make_unique<SilentSocket>(health1, "127.0.0.2"));
        idle = std::move(fresh);
        for (int sample = 0; sample < 4; ++sample) {
            const std::string status = haproxy.stat("rooms8443", "status");
            ASSERT_TRUE(status.starts_with("UP")) << status << " after " << second << " s";
            std::this_thread::sleep_for(250ms);
        }
    }
    EXPECT_EQ(haproxy.stat("rooms8443", "check_status"), "L7OK");
}

// Behind HAProxy each player is known by its own address: a flood of wrong codes blocks its
// sender alone, on every instance, and the per-address cap counts each player's connections,
// not everybody's together.
TEST(Cluster, PlayersKeepTheirAddressesThroughHaproxy) {
    RedisServer redis;
    const std::uint16_t health1 = free_port(), health2 = free_port();
    const std::vector<std::string> limits = {"--max-failed-joins", "4", "--max-connections-per-address", "3"};
    auto one = instance_behind_haproxy(redis, health1, limits);
    auto two = instance_behind_haproxy(redis, health2, limits);
    const Haproxy haproxy{one->port(), health1, two->port(), health2};
    // A line in either instance's log, within 5 s.
    const auto seen = [&](const std::string& part) {
        for (int i = 0; i < 100; ++i) {
            if (one->wait_for(part, 0ms) || two->wait_for(part, 0ms)) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    };
    WsClient creator = client(haproxy.front(), "127.0.0.4");
    const std::string code = create_room(creator);
    WsClient flooder = client(haproxy.front(), "127.0.0.2");
    EXPECT_TRUE(seen("opened from 127.0.0.2 via 127.0.0.1"));
    for (const char* wrong : {"ZZZZZ1", "ZZZZZ2", "ZZZZZ3", "ZZZZZ4"}) {
        flooder.send(korvel::protocol::to_text(korvel::protocol::make_join(wrong)));
        ASSERT_EQ(read_json(flooder).at("message"), "room_unavailable");
    }
    EXPECT_TRUE(seen("joins blocked for 127.0.0.2"));
    // 127.0.0.2 is blocked on both instances, whichever it reaches: straight to each (it is
    // the same address there) and through HAProxy.
    for (const std::uint16_t port : {one->port(), two->port(), haproxy.front()}) {
        WsClient again = client(port, "127.0.0.2");
        again.send(korvel::protocol::to_text(korvel::protocol::make_join(code)));
        EXPECT_EQ(read_json(again).at("message"), "room_unavailable") << port;
        again.close();
    }
    // Another player, through the same HAProxy, joins.
    WsClient joiner = client(haproxy.front(), "127.0.0.3");
    joiner.send(korvel::protocol::to_text(korvel::protocol::make_join(code)));
    EXPECT_EQ(read_type(joiner), "joined");
    EXPECT_TRUE(seen("opened from 127.0.0.3 via 127.0.0.1"));

    // 127.0.0.5 reaches its cap of three on an instance (at most six on the two), and is
    // refused there; a player from elsewhere still comes in through the same proxy.
    std::vector<WsClient> held;
    bool refused = false;
    for (int i = 0; i < 7 && !refused; ++i) {
        try {
            held.push_back(client(haproxy.front(), "127.0.0.5"));
        } catch (const std::exception&) {
            refused = true;
        }
    }
    EXPECT_TRUE(refused);
    EXPECT_TRUE(seen("connection refused from 127.0.0.5: per-address cap"));
    WsClient newcomer = client(haproxy.front(), "127.0.0.6");
    EXPECT_EQ(create_room(newcomer).size(), 6u);
    for (auto& c : held) c.close();
    for (WsClient* c : {&creator, &flooder, &joiner, &newcomer}) c->close();
}

}  // namespace
}  // namespace korvel::test
