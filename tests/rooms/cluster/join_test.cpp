// The cluster's own logic over a Redis stand-in, in one process and without a clock: how a
// join reaches a room's home and how its answer is taken (tickets, answers that come too late
// or from the wrong place), how a create claims its code, what a relay to another instance
// becomes, and the pairing checks. Each Redis command is answered by the test, in the order it
// chooses; the timers are never run. The real Redis round trips are cluster_test's.
#include <gtest/gtest.h>
#include <hiredis/hiredis.h>

#include <boost/asio/io_context.hpp>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rooms/cluster/cluster.hpp"
#include "rooms/cluster/keys.hpp"
#include "rooms/core/channel.hpp"
#include "fake_redis.hpp"

namespace korvel::rooms {
namespace {

using namespace stand_in;

constexpr std::string_view HOME = "0123456789abcdef";   // the room's instance
constexpr std::string_view OTHER = "fedcba9876543210";  // an instance nobody asked
constexpr std::string_view CODE = "ABCDEF";

const std::string JOIN = R"({"type": "join", "code": "ABCDEF"})";
const std::string LEAVE = R"({"type": "leave"})";
const std::string CREATE = R"({"type": "create"})";

struct World {
    boost::asio::io_context ioc;
    std::deque<std::string> codes{"AAAAAA", "BBBBBB", "CCCCCC"};
    Rooms rooms{RegistryConfig{}, {}, [this] {
                    std::string c = codes.front();
                    codes.pop_front();
                    return c;
                }};
    std::map<std::string, FakeRedis*> links;
    V heard;  // "session: message", as the hub would write them
    Cluster cluster{ioc.get_executor(), ClusterConfig{}, rooms, [](LogLevel, const std::string&) {},
                    [this](const std::string& name, RedisConnection::Hooks hooks) {
                        auto link = std::make_unique<FakeRedis>(std::move(hooks));
                        links[name] = link.get();
                        return link;
                    }};
    FakeRedis& commands = *links.at("commands");
    FakeRedis& events = *links.at("events");

    World() {
        cluster.deliver_to([this](const Outgoing& o) { heard.push_back(std::to_string(o.to) + ": " + *o.text); });
        rooms.connect(1, "10.0.0.1");
    }
    void send(SessionId id, const std::string& text) { cluster.handle(id, rooms.read(text), Clock::now()); }
    template <typename Message>
    void from_channel(const Message& m) {
        events.on_message(redis_key("to", cluster.instance()), write_channel_message(m));
    }
    V take_heard() { return std::exchange(heard, {}); }
    std::string to(std::string_view instance) const { return redis_key("to", instance) + ": "; }

    // Session 1 asks for CODE, which Redis says lives on HOME, and the request goes there.
    void join_elsewhere() {
        send(1, JOIN);
        Sent lookup = commands.take("MGET");
        EXPECT_EQ(lookup.args, (V{"MGET", redis_key("blocked", "10.0.0.1"), redis_key("blocked", "10.0.0.0/24"),
                                  redis_key("room", CODE)}));
        answer(std::move(lookup), Reply::array({Reply::nil(), Reply::nil(), Reply::string(std::string(HOME))}));
        EXPECT_EQ(commands.published(), V{to(HOME) + write_channel_message(ChannelJoin{cluster.instance(), 1, CODE})});
    }
};

const std::string JOINED_START = R"(1: {"type": "joined", "code": "ABCDEF", "player_id": 2})";
const std::string START = R"(1: {"type": "start"})";
const std::string UNAVAILABLE = R"(1: {"type": "error", "message": "room_unavailable"})";

// The straight path: asked at the home, answered "joined", then relays both ways, each side
// only the payload, the joiner's own message rebuilt here.
TEST(ClusterJoin, PairsWithTheHomeThenRelaysBothWays) {
    World w;
    w.join_elsewhere();
    EXPECT_EQ(w.take_heard(), V{});
    w.from_channel(ChannelJoined{HOME, 7, 1, CODE});
    EXPECT_EQ(w.take_heard(), (V{JOINED_START, START}));
    ASSERT_NE(w.rooms.remote_peer(1), nullptr);
    EXPECT_EQ(*w.rooms.remote_peer(1), (RemotePeer{std::string(HOME), 7}));
    const Sent pair = w.commands.take("EVAL");
    EXPECT_EQ(pair.args.at(3), redis_key("instance", w.cluster.instance())) << "the pairing is written down";

    w.send(1, R"({"type": "relay", "payload": {"x": 1,  "y": [2]}})");
    EXPECT_EQ(w.commands.published(),
              V{w.to(HOME) + write_channel_message(ChannelRelay{w.cluster.instance(), 1, 7, R"({"x": 1, "y": [2]})"})});
    EXPECT_EQ(w.take_heard(), V{});
    w.from_channel(ChannelRelay{HOME, 7, 1, R"({"x":3})"});
    EXPECT_EQ(w.take_heard(), V{R"(1: {"type": "relay", "payload": {"x": 3}})"});
    // Another instance, or another session of the home, is not the peer: dropped.
    w.from_channel(ChannelRelay{OTHER, 7, 1, "1"});
    w.from_channel(ChannelRelay{HOME, 8, 1, "1"});
    EXPECT_EQ(w.take_heard(), V{});

    w.send(1, LEAVE);
    EXPECT_EQ(w.commands.published(), V{w.to(HOME) + write_channel_message(ChannelLeft{w.cluster.instance(), 1, 7})});
    EXPECT_EQ(w.rooms.remote_peer(1), nullptr);
}

// Whatever the client did after asking, only the answer it still waits for is acted on: a
// late "joined" is undone at the home, a late lookup is dropped, an answer about another code
// or from another instance changes nothing.
TEST(ClusterJoin, AnswersThatComeTooLateOrFromElsewhereAreNotActedOn) {
    struct Case {
        const char* what;
        std::string meanwhile;  // the client's next message, if any
        bool joined_from_home;  // the home's answer: "joined" (else "refused")
        std::string_view from;
        std::string_view code;
        V heard;
        V published;  // besides what the client's own message made
    };
    const std::string left_to_home = "LEFT";
    for (const Case& c : std::vector<Case>{
             {"left, then joined", LEAVE, true, HOME, CODE, {}, {left_to_home}},
             {"left, then refused", LEAVE, false, HOME, CODE, {}, {}},
             {"joined from another instance", "", true, OTHER, CODE, {}, {"LEFT_OTHER"}},
             {"joined for another code", "", true, HOME, "ZZZZZZ", {}, {left_to_home}},
             {"refused from another instance", "", false, OTHER, CODE, {}, {}},
             {"refused for another code", "", false, HOME, "ZZZZZZ", {}, {}},
         }) {
        SCOPED_TRACE(c.what);
        World w;
        w.join_elsewhere();
        if (!c.meanwhile.empty()) w.send(1, c.meanwhile);
        w.take_heard();
        if (c.joined_from_home)
            w.from_channel(ChannelJoined{c.from, 7, 1, c.code});
        else
            w.from_channel(ChannelRefused{c.from, 1, c.code});
        EXPECT_EQ(w.take_heard(), c.heard);
        V expected;
        for (const auto& p : c.published) {
            if (p == "LEFT") expected.push_back(w.to(HOME) + write_channel_message(ChannelLeft{w.cluster.instance(), 1, 7}));
            if (p == "LEFT_OTHER")
                expected.push_back(w.to(OTHER) + write_channel_message(ChannelLeft{w.cluster.instance(), 1, 7}));
        }
        EXPECT_EQ(w.commands.published(), expected);
        EXPECT_EQ(w.rooms.remote_peer(1), nullptr);
        EXPECT_FALSE(w.commands.any("EVAL")) << "neither a pairing nor a failed join is written";
        if (c.meanwhile.empty()) {
            // Still waiting: the home's real answer is taken.
            w.from_channel(ChannelRefused{HOME, 1, CODE});
            EXPECT_EQ(w.take_heard(), V{UNAVAILABLE});
            EXPECT_EQ(w.commands.take("EVAL").args.at(3), redis_key("fails", "10.0.0.1")) << "counted as failed";
        }
    }
}

// A lookup answered after the client asked again is dropped; the second request goes on.
TEST(ClusterJoin, ALookupOutlivedByANewRequestIsDropped) {
    World w;
    w.send(1, JOIN);
    Sent first = w.commands.take("MGET");
    w.send(1, R"({"type": "join", "code": "QQQQQQ"})");
    Sent second = w.commands.take("MGET");
    answer(std::move(first), Reply::array({Reply::nil(), Reply::nil(), Reply::string(std::string(HOME))}));
    EXPECT_EQ(w.commands.published(), V{});
    EXPECT_EQ(w.take_heard(), V{});
    // Blocked (the address's range): refused, and not counted again.
    answer(std::move(second), Reply::array({Reply::nil(), Reply::string("1"), Reply::string(std::string(HOME))}));
    EXPECT_EQ(w.take_heard(), V{UNAVAILABLE});
    EXPECT_FALSE(w.commands.any("EVAL"));
    EXPECT_EQ(w.commands.published(), V{});
}

// Lookups whose answers name no room, or no instance, fail the join; malformed ones refuse it.
TEST(ClusterJoin, LookupAnswersThatNameNoHomeRefuse) {
    struct Case {
        const char* what;
        std::vector<Reply> reply;
        bool counted;
    };
    std::vector<Case> cases;
    cases.push_back({"no such room", {Reply::nil(), Reply::nil(), Reply::nil()}, true});
    cases.push_back({"not an instance id", {Reply::nil(), Reply::nil(), Reply::string("../x")}, false});
    cases.push_back({"address blocked", {Reply::string("1"), Reply::nil(), Reply::string(std::string(HOME))}, false});
    cases.push_back({"two elements", {Reply::nil(), Reply::nil()}, false});
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        w.send(1, JOIN);
        answer(w.commands.take("MGET"), Reply::array(std::move(c.reply)));
        EXPECT_EQ(w.take_heard(), V{UNAVAILABLE});
        EXPECT_EQ(w.commands.any("EVAL"), c.counted);
        EXPECT_EQ(w.commands.published(), V{});
    }
    // A join with Redis away falls back to this instance's rooms, where there is no such room.
    World w;
    w.commands.up = false;
    w.send(1, JOIN);
    EXPECT_EQ(w.take_heard(), V{UNAVAILABLE});
    EXPECT_TRUE(w.commands.sent.empty());
}

// A create claims a code no other instance holds: a code taken is drawn again; a claim that
// comes back after the client moved on gives its code back.
TEST(ClusterJoin, CreateClaimsAFreeCode) {
    World w;
    w.send(1, CREATE);
    Sent claim = w.commands.take("SET");
    EXPECT_EQ(claim.args.at(1), redis_key("room", "AAAAAA"));
    EXPECT_EQ(claim.args.at(2), w.cluster.instance());
    answer(std::move(claim), Reply::nil());
    claim = w.commands.take("SET");
    EXPECT_EQ(claim.args.at(1), redis_key("room", "BBBBBB"));
    answer(std::move(claim), Reply::status());
    EXPECT_EQ(w.take_heard(), V{R"(1: {"type": "created", "code": "BBBBBB", "player_id": 1})"});

    w.send(1, CREATE);  // leaves BBBBBB, whose code goes back
    EXPECT_EQ(w.commands.take("EVAL").args.at(3), redis_key("room", "BBBBBB"));
    claim = w.commands.take("SET");
    w.send(1, LEAVE);
    answer(std::move(claim), Reply::status());
    EXPECT_EQ(w.commands.take("EVAL").args.at(3), redis_key("room", "CCCCCC")) << "the late claim is released";
    EXPECT_EQ(w.take_heard(), V{});
}

// The pairing checks: a peer whose instance no longer names this pairing, twice in a row, is
// gone; one that names it is kept however often it is asked.
TEST(ClusterJoin, PairingChecksEndAPairingTheOtherSideForgot) {
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "kept" : "forgotten");
        World w;
        w.join_elsewhere();
        w.from_channel(ChannelJoined{HOME, 7, 1, CODE});
        w.take_heard();
        w.commands.sent.clear();
        const std::string ours = std::string(w.cluster.instance()) + " 1";
        for (int beat = 0; beat < 3; ++beat) {
            w.commands.hooks.ready();  // a beat: the links are (again) up
            Sent check = w.commands.take("HMGET");
            EXPECT_EQ(check.args, (V{"HMGET", redis_key("instance", HOME), "alive", "7"}));
            answer(std::move(check),
                   Reply::array({Reply::string("1"), Reply::string(kept ? ours : std::string(OTHER) + " 4")}));
            w.commands.sent.clear();
            if (!kept && beat == 1) {
                EXPECT_EQ(w.take_heard(), V{R"(1: {"type": "peer_left"})"});
                EXPECT_EQ(w.rooms.remote_peer(1), nullptr);
                break;
            }
            EXPECT_EQ(w.take_heard(), V{}) << "beat " << beat;
        }
        if (kept) {
            EXPECT_NE(w.rooms.remote_peer(1), nullptr);
        }
    }
}

// Draining: a join waiting for its home is answered at once, and joins from other instances
// are refused.
TEST(ClusterJoin, DrainingEndsWaitsAndRefusesJoinsFromElsewhere) {
    World w;
    w.join_elsewhere();
    w.cluster.drain();
    EXPECT_EQ(w.take_heard(), V{R"(1: {"type": "error", "message": "service_unavailable"})"});
    w.from_channel(ChannelJoined{HOME, 7, 1, CODE});
    EXPECT_EQ(w.take_heard(), V{});
    EXPECT_EQ(w.commands.published(), V{w.to(HOME) + write_channel_message(ChannelLeft{w.cluster.instance(), 1, 7})});
    w.from_channel(ChannelJoin{OTHER, 9, CODE});
    EXPECT_EQ(w.commands.published(), V{w.to(OTHER) + write_channel_message(ChannelRefused{w.cluster.instance(), 9, CODE})});
}

}  // namespace
}  // namespace korvel::rooms
