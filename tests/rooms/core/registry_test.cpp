// The registry without sockets: what each message makes the server send, and to whom.
#include "rooms/core/registry.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using namespace korvel::rooms;
using namespace std::chrono_literals;

// "to: text" lines, in order.
std::vector<std::string> lines(const std::vector<Outgoing>& out) {
    std::vector<std::string> r;
    for (const auto& o : out) r.push_back(std::to_string(o.to) + ": " + *o.text);
    return r;
}

struct Fixture {
    std::vector<std::string> log;
    std::vector<std::string> codes = {"AAAAAA", "AAAAAA", "BBBBBB", "CCCCCC", "DDDDDD"};
    std::size_t next = 0;
    bool fail_next_code = false;
    Rooms rooms{RegistryConfig{3, 10min, false, 65'536}, [this](const std::string& l) { log.push_back(l); },
                [this] {
                    if (std::exchange(fail_next_code, false)) throw std::runtime_error("RAND_bytes failed");
                    return codes.at(next++ % codes.size());
                }};
    Clock::time_point now{};

    std::vector<std::string> send(SessionId id, const std::string& text) { return lines(rooms.handle(id, text, now)); }
};

using V = std::vector<std::string>;

TEST(Rooms, WholeLifeOfARoom) {
    Fixture f;
    f.rooms.connect(1, "10.0.0.1");
    f.rooms.connect(2, "10.0.0.2");
    f.rooms.connect(3, "10.0.0.3");
    EXPECT_EQ(f.send(1, R"({"type": "create"})"), V{R"(1: {"type": "created", "code": "AAAAAA", "player_id": 1})"});
    EXPECT_EQ(f.send(2, R"({"type": "relay", "payload": {"kind": "pos"}})"), V{});  // in no room: dropped
    EXPECT_EQ(f.send(1, R"({"type": "relay", "payload": 1})"), V{});                // alone: dropped
    EXPECT_EQ(f.send(2, R"({"type": "join", "code": "AAAAAA"})"),
              (V{R"(2: {"type": "joined", "code": "AAAAAA", "player_id": 2})", R"(1: {"type": "peer_joined"})",
                 R"(1: {"type": "start"})", R"(2: {"type": "start"})"}));
    EXPECT_EQ(f.send(3, R"({"type": "join", "code": "AAAAAA"})"),
              V{R"(3: {"type": "error", "message": "room_unavailable"})"});
    EXPECT_EQ(f.send(3, R"({"type": "join", "code": "ZZZZZZ"})"),
              V{R"(3: {"type": "error", "message": "room_unavailable"})"});
    EXPECT_EQ(f.send(1, R"({"type": "relay", "payload": {"kind": "pos", "x": 1.5, "é": [null]}})"),
              V{R"(2: {"type": "relay", "payload": {"kind": "pos", "x": 1.5, "\u00e9": [null]}})"});
    EXPECT_EQ(f.send(2, R"({"type": "relay", "extra": 1})"), V{R"(1: {"type": "relay", "payload": null})"});
    EXPECT_EQ(f.rooms.room_count(), 1u);
    EXPECT_EQ(f.send(2, R"({"type": "leave"})"), V{R"(1: {"type": "peer_left"})"});
    EXPECT_EQ(f.rooms.room_count(), 0u);
    // Both are in no room now: leave is harmless, relays go nowhere, the code is gone.
    EXPECT_EQ(f.send(1, R"({"type": "leave"})"), V{});
    EXPECT_EQ(f.send(1, R"({"type": "relay", "payload": {}})"), V{});
    EXPECT_EQ(f.send(3, R"({"type": "join", "code": "AAAAAA"})"),
              V{R"(3: {"type": "error", "message": "room_unavailable"})"});
    // They may start again; the drawn code is a fresh one.
    EXPECT_EQ(f.send(2, R"({"type": "create"})"), V{R"(2: {"type": "created", "code": "AAAAAA", "player_id": 1})"});
    // Logs never hold a code unless asked.
    for (const auto& l : f.log) EXPECT_EQ(l.find("AAAAAA"), std::string::npos) << l;
}

TEST(Rooms, DisconnectAndRecreateTellThePeer) {
    Fixture f;
    for (SessionId id : {1, 2, 3, 4}) f.rooms.connect(id, "a");
    f.send(1, R"({"type": "create"})");
    f.send(2, R"({"type": "join", "code": "AAAAAA"})");
    f.send(3, R"({"type": "create"})");  // AAAAAA is taken: redrawn as BBBBBB
    f.send(4, R"({"type": "join", "code": "BBBBBB"})");
    EXPECT_EQ(f.rooms.room_count(), 2u);
    EXPECT_EQ(lines(f.rooms.disconnect(1)), V{R"(2: {"type": "peer_left"})"});
    EXPECT_EQ(lines(f.rooms.disconnect(1)), V{});
    EXPECT_EQ(lines(f.rooms.disconnect(99)), V{});
    // Creating while in a started room leaves it first.
    EXPECT_EQ(f.send(4, R"({"type": "create"})"),
              (V{R"(3: {"type": "peer_left"})", R"(4: {"type": "created", "code": "CCCCCC", "player_id": 1})"}));
    EXPECT_EQ(lines(f.rooms.disconnect(4)), V{});
    EXPECT_EQ(f.rooms.room_count(), 0u);
    EXPECT_EQ(f.rooms.session_count(), 2u);
    // Messages of unknown sessions do nothing.
    EXPECT_EQ(f.send(42, R"({"type": "create"})"), V{});
}

TEST(Rooms, BadRequestsGetOneErrorEach) {
    Fixture f;
    f.rooms.connect(1, "a");
    for (const char* text : {"", "{", "[]", "7", R"({"type": 7})", R"({"type": "created"})", R"({"code": "A"})",
                             R"({"type": "join", "code": 12})", R"({"type": "join", "code": null})", "\xff"}) {
        EXPECT_EQ(f.send(1, text), V{R"(1: {"type": "error", "message": "bad_request"})"}) << text;
    }
    EXPECT_EQ(f.rooms.room_count(), 0u);
}

TEST(Rooms, FailedJoinsBlockAnAddressForOneWindow) {
    Fixture f;
    f.rooms.connect(1, "1.1.1.1");
    f.rooms.connect(2, "2.2.2.2");
    f.rooms.connect(3, "1.1.1.1");
    f.send(2, R"({"type": "create"})");  // AAAAAA
    const std::string refused = R"(1: {"type": "error", "message": "room_unavailable"})";
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(f.send(1, R"({"type": "join", "code": "NOPE"})"), V{refused});
        f.now += 1min;
    }
    // Blocked: even the right code is refused, from any connection of that address.
    EXPECT_EQ(f.send(1, R"({"type": "join", "code": "AAAAAA"})"), V{refused});
    EXPECT_EQ(f.send(3, R"({"type": "join", "code": "AAAAAA"})"),
              V{R"(3: {"type": "error", "message": "room_unavailable"})"});
    f.now += 8min;  // blocked at the third failure (2 min) until 12 min
    EXPECT_EQ(f.send(1, R"({"type": "join", "code": "AAAAAA"})"), V{refused});
    f.now += 1min;
    EXPECT_EQ(f.send(1, R"({"type": "join", "code": "AAAAAA"})").size(), 4u);
}

TEST(Rooms, LockoutTableKeepsItsNewestKeys) {
    Fixture f;
    f.rooms.connect(9, "9.9.9.9");
    f.send(9, R"({"type": "create"})");  // AAAAAA
    const std::vector<std::string> addresses = {"1.1.1.1", "2001:db8:1:2::/64", "3.3.3.3"};
    for (SessionId id = 1; id <= 3; ++id) f.rooms.connect(id, addresses[id - 1]);
    for (int i = 0; i < 3; ++i) f.send(1, R"({"type": "join", "code": "NOPE"})");
    EXPECT_EQ(f.send(1, R"({"type": "join", "code": "AAAAAA"})").size(), 1u);  // blocked
    EXPECT_EQ(f.rooms.stats().lockouts, 1u);
    EXPECT_EQ(f.log.back(), "joins blocked for 1.1.1.1");
    // Other keys keep failing: the table stays at its cap and forgets the oldest failure.
    Fixture g;
    g.rooms = Rooms(RegistryConfig{3, 10min, false, 2}, {}, [] { return std::string("AAAAAA"); });
    g.rooms.connect(9, "9.9.9.9");
    g.send(9, R"({"type": "create"})");
    for (SessionId id = 1; id <= 3; ++id) g.rooms.connect(id, addresses[id - 1]);
    for (int i = 0; i < 3; ++i) g.send(1, R"({"type": "join", "code": "NOPE"})");
    g.send(2, R"({"type": "join", "code": "NOPE"})");
    EXPECT_EQ(g.rooms.lockout_key_count(), 2u);
    EXPECT_EQ(g.send(1, R"({"type": "join", "code": "AAAAAA"})").size(), 1u);  // blocked
    g.send(3, R"({"type": "join", "code": "NOPE"})");                          // the table is full: 1.1.1.1 goes
    EXPECT_EQ(g.rooms.lockout_key_count(), 2u);
    EXPECT_EQ(g.send(1, R"({"type": "join", "code": "AAAAAA"})").size(), 4u);  // forgotten: joins
}

TEST(Rooms, CountsArePerConnectionAndInAll) {
    Fixture f;
    f.rooms.connect(1, "a");
    f.rooms.connect(2, "b");
    f.send(1, "{");
    f.send(1, R"({"type": "join", "code": "NOPE"})");
    f.send(1, R"({"type": "join", "code": "NOPE"})");
    f.send(2, "[]");
    f.send(2, R"({"type": "create"})");
    f.send(1, R"({"type": "join", "code": "AAAAAA"})");
    f.send(1, R"({"type": "relay", "payload": 1})");
    f.send(2, R"({"type": "relay", "payload": 2})");
    EXPECT_EQ(f.rooms.tally(1).bad_requests, 1u);
    EXPECT_EQ(f.rooms.tally(1).refused_joins, 2u);
    EXPECT_EQ(f.rooms.tally(2).bad_requests, 1u);
    EXPECT_EQ(f.rooms.tally(2).refused_joins, 0u);
    EXPECT_EQ(f.rooms.stats().bad_requests, 2u);
    EXPECT_EQ(f.rooms.stats().refused_joins, 2u);
    EXPECT_EQ(f.rooms.stats().relays, 2u);
    EXPECT_EQ(f.rooms.started_count(), 1u);
    // None of it reached the log.
    for (const auto& l : f.log) EXPECT_TRUE(l.starts_with("room ")) << l;
}

TEST(Rooms, AFailingCodeSourceChangesNothing) {
    Fixture f;
    f.rooms.connect(1, "a");
    f.rooms.connect(2, "b");
    f.send(1, R"({"type": "create"})");
    f.send(2, R"({"type": "join", "code": "AAAAAA"})");
    f.fail_next_code = true;
    EXPECT_THROW(f.send(2, R"({"type": "create"})"), std::runtime_error);
    // Still in the room: closing the failed connection tells its peer.
    EXPECT_EQ(f.rooms.room_count(), 1u);
    EXPECT_EQ(lines(f.rooms.disconnect(2)), V{R"(1: {"type": "peer_left"})"});
}

TEST(Rooms, OldFailuresFallOutOfTheWindow) {
    Fixture f;
    f.rooms.connect(1, "1.1.1.1");
    f.rooms.connect(2, "2.2.2.2");
    f.send(2, R"({"type": "create"})");
    for (int i = 0; i < 10; ++i) {
        f.send(1, R"({"type": "join", "code": "X"})");
        f.send(1, R"({"type": "join", "code": "X"})");
        f.now += 10min;  // two failures per window never reach three
    }
    EXPECT_EQ(f.send(1, R"({"type": "join", "code": "AAAAAA"})").size(), 4u);
}

TEST(Rooms, CodesAreRandomAndUniqueAmongLiveRooms) {
    Rooms rooms;
    std::set<std::string> codes;
    for (SessionId id = 1; id <= 1000; ++id) {
        rooms.connect(id, "a");
        const auto out = rooms.handle(id, R"({"type": "create"})", Clock::now());
        ASSERT_EQ(out.size(), 1u);
        const auto code = korvel::protocol::Json::parse(*out[0].text).at("code").get<std::string>();
        EXPECT_TRUE(is_room_code(code)) << code;
        codes.insert(code);
    }
    EXPECT_EQ(codes.size(), 1000u);
    EXPECT_EQ(rooms.room_count(), 1000u);
    for (const char* bad : {"", "ABCDE", "ABCDEFG", "abcdef", "ABC-EF", "ÉBCDEF"})
        EXPECT_FALSE(is_room_code(bad)) << bad;
}

TEST(RateLimiter, BurstThenSteadyRate) {
    RateLimiter limiter(60, 60);
    Clock::time_point t{};
    int taken = 0;
    while (limiter.take(t)) ++taken;
    EXPECT_EQ(taken, 60);
    t += 1s;  // one second earns 60 more, no more than the burst
    taken = 0;
    while (limiter.take(t)) ++taken;
    EXPECT_EQ(taken, 60);
    // Just under 60 a second passes for ever; just over it is cut back.
    int steady = 0;
    for (int i = 0; i < 600; ++i) {
        t += 17ms;
        steady += limiter.take(t) ? 1 : 0;
    }
    EXPECT_EQ(steady, 600);
    int fast = 0;
    for (int i = 0; i < 600; ++i) {
        t += 15ms;
        fast += limiter.take(t) ? 1 : 0;
    }
    EXPECT_LT(fast, 560);
    EXPECT_GT(fast, 500);
}
}  // namespace

namespace {

// "to@instance from=N: text" lines for messages bound for another instance.
std::vector<std::string> remote_lines(const std::vector<Outgoing>& out) {
    std::vector<std::string> r;
    for (const auto& o : out) {
        r.push_back(o.instance.empty() ? std::to_string(o.to) + ": " + *o.text
                                       : std::to_string(o.to) + "@" + o.instance + " from=" + std::to_string(o.from) +
                                             (o.kind == RemoteKind::left ? " left" : ": " + std::string(o.payload())));
    }
    return r;
}

// Rooms whose other member is on another instance: what goes out, to whom, and what is freed.
TEST(Rooms, PairsAcrossInstances) {
    Fixture f;
    f.rooms.connect(1, "10.0.0.1");
    f.rooms.connect(2, "10.0.0.2");
    // At the home: the creator's room takes a joiner of instance "b".
    ASSERT_EQ(lines(f.rooms.create_claimed(1, "KKKKKK")),
              V{R"(1: {"type": "created", "code": "KKKKKK", "player_id": 1})"});
    std::vector<Outgoing> out;
    EXPECT_EQ(f.rooms.join_from_remote("KKKKKK", {"b", 7}, out), std::optional<SessionId>(1));
    EXPECT_EQ(lines(out), (V{R"(1: {"type": "peer_joined"})", R"(1: {"type": "start"})"}));
    out.clear();
    EXPECT_EQ(f.rooms.join_from_remote("KKKKKK", {"c", 9}, out), std::nullopt) << "the room is full";
    bool ok = false;
    f.rooms.join_here(2, "KKKKKK", ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(f.rooms.started_count(), 1u);
    // The payload alone travels; the other side wraps it in a relay of its own making, and only
    // for the pairing it holds.
    EXPECT_EQ(remote_lines(f.rooms.handle(1, R"({"type": "relay", "payload": {"x": 1}})", f.now)),
              V{R"(7@b from=1: {"x": 1})"});
    EXPECT_EQ(remote_lines(f.rooms.handle(1, R"({"type": "relay"})", f.now)), V{R"(7@b from=1: null)"});
    EXPECT_EQ(lines(f.rooms.remote_relay(1, {"b", 7}, R"({"type": "peer_left"})")),
              V{R"(1: {"type": "relay", "payload": {"type": "peer_left"}})"});
    EXPECT_EQ(lines(f.rooms.remote_relay(1, {"b", 7}, "null")), V{R"(1: {"type": "relay", "payload": null})"});
    const std::string deep =
        std::string(korvel::protocol::MAX_NESTING + 1, '[') + std::string(korvel::protocol::MAX_NESTING + 1, ']');
    for (const std::string& dropped : {std::string("not json"), std::string(), std::string("{\"x\": 1"), deep}) {
        EXPECT_EQ(lines(f.rooms.remote_relay(1, {"b", 7}, dropped)), V{}) << dropped;
    }
    EXPECT_EQ(lines(f.rooms.remote_relay(1, {"b", 8}, "1")), V{}) << "not its peer";
    EXPECT_EQ(lines(f.rooms.remote_relay(2, {"b", 7}, "1")), V{}) << "not paired";
    EXPECT_EQ(f.rooms.remote_pairings(), (std::vector<std::pair<SessionId, RemotePeer>>{{1, {"b", 7}}}));
    // A "left" from anyone but the peer changes nothing; from the peer it ends the room.
    EXPECT_EQ(lines(f.rooms.remote_left(1, {"b", 8})), V{});
    EXPECT_EQ(lines(f.rooms.remote_left(1, {"b", 7})), V{R"(1: {"type": "peer_left"})"});
    EXPECT_EQ(f.rooms.take_closed_codes(), V{"KKKKKK"});
    EXPECT_EQ(f.rooms.remote_instances(), V{});

    // At the joiner's instance: the home accepted; leaving tells the home.
    ASSERT_EQ(lines(f.rooms.joined_remote(2, "LLLLLL", {"a", 3}, ok)),
              (V{R"(2: {"type": "joined", "code": "LLLLLL", "player_id": 2})", R"(2: {"type": "start"})"}));
    EXPECT_TRUE(ok);
    EXPECT_EQ(f.rooms.remote_instances(), V{"a"});
    EXPECT_EQ(remote_lines(f.rooms.handle(2, R"({"type": "leave"})", f.now)), V{"3@a from=2 left"});
    EXPECT_EQ(f.rooms.take_closed_codes(), V{}) << "the code belongs to the home";
    // The same again, ended by the home instance's death.
    f.rooms.joined_remote(2, "LLLLLL", {"a", 3}, ok);
    EXPECT_EQ(lines(f.rooms.instance_gone("z")), V{});
    EXPECT_EQ(lines(f.rooms.instance_gone("a")), V{R"(2: {"type": "peer_left"})"});
    EXPECT_EQ(remote_lines(f.rooms.disconnect(2)), V{}) << "nobody left to tell";
    // A session gone before the home's answer is not put in a room.
    f.rooms.joined_remote(42, "LLLLLL", {"a", 3}, ok);
    EXPECT_FALSE(ok);
}

// What one client sends another cannot grow in the server's hands: a relay whose message, in
// our text form, would pass the largest message is a bad request here, and dropped when it
// comes from another instance; what does pass is written in our text form on both paths.
TEST(Rooms, RelaysAreBoundedInBytesOnBothPaths) {
    std::vector<std::string> log;
    Rooms rooms(
        RegistryConfig{3, 10min, false, 64, 100}, [&](const std::string& l) { log.push_back(l); },
        [] { return std::string("AAAAAA"); });
    rooms.connect(1, "10.0.0.1");
    rooms.connect(2, "10.0.0.2");
    rooms.handle(1, R"({"type": "create"})", Clock::now());
    rooms.handle(2, R"({"type": "join", "code": "AAAAAA"})", Clock::now());
    // 53 bytes arrive, 130 would leave: 9e15 is written 9000000000000000.0.
    const std::string grows = R"({"type":"relay","payload":[9e15,9e15,9e15,9e15,9e15]})";
    EXPECT_EQ(lines(rooms.handle(1, grows, Clock::now())), V{R"(1: {"type": "error", "message": "bad_request"})"});
    EXPECT_EQ(rooms.tally(1).bad_requests, 1u);
    EXPECT_EQ(lines(rooms.handle(1, R"({"type":"relay","payload":[9e15]})", Clock::now())),
              V{R"(2: {"type": "relay", "payload": [9000000000000000.0]})"});

    // The same from another instance, for a member paired with it.
    bool ok = false;
    rooms.joined_remote(2, "BBBBBB", {"b", 7}, ok);
    ASSERT_TRUE(ok);
    // Another instance sends the payload alone.
    EXPECT_EQ(lines(rooms.remote_relay(2, {"b", 7}, "[9e15,9e15,9e15,9e15,9e15]")), V{});
    EXPECT_EQ(lines(rooms.remote_relay(2, {"b", 7}, R"({"x":1.50})")),
              V{R"(2: {"type": "relay", "payload": {"x": 1.5}})"});
    // Only one JSON value passes, and only from the peer.
    EXPECT_EQ(lines(rooms.remote_relay(2, {"b", 7}, "{")), V{});
    EXPECT_EQ(lines(rooms.remote_relay(2, {"b", 7}, "1 2")), V{});
    EXPECT_EQ(lines(rooms.remote_relay(2, {"b", 8}, "null")), V{});
    EXPECT_EQ(lines(rooms.remote_relay(2, {"b", 7}, "null")), V{R"(2: {"type": "relay", "payload": null})"});
}
}  // namespace
