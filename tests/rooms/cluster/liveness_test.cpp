// The keep-alive between instances, over the Redis stand-in in one process: what a beat writes
// and asks, and what the answers decide (a peer whose instance is gone, a pairing the other
// side forgot, a missing hash right after reconnecting, answers that are malformed or about a
// pairing that has changed since), and the rooms shared with other instances closed once
// Redis has been away for the liveness time. A beat is made by hand (start()); only the
// liveness time's own timer is ever run, in the last test.
#include <gtest/gtest.h>
#include <hiredis/hiredis.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fake_redis.hpp"
#include "rooms/cluster/keys.hpp"
#include "rooms/cluster/liveness.hpp"

namespace korvel::rooms {
namespace {

using namespace stand_in;
using namespace std::chrono_literals;

constexpr std::string_view HERE = "1111111111111111";
constexpr std::string_view OTHER = "fedcba9876543210";
const RemotePeer PEER{std::string(OTHER), 7};
const std::string PEER_LEFT = R"(1: {"type": "peer_left"})";

// Session 1 plays in a room of OTHER, with its session 7; session 2 waits in a room homed here.
struct World {
    boost::asio::io_context ioc;
    Rooms rooms;
    FakeRedis commands{{}};
    FakeRedis events{{}};
    V heard;     // "session: message", as the hub would write them
    V warnings;  // the log's warnings
    Liveness liveness;

    explicit World(std::chrono::milliseconds time = 1h)
        : liveness(ioc.get_executor(), time, std::string(HERE), commands, events, rooms,
                   {[this](std::vector<Outgoing> out) {
                        for (const auto& o : out) heard.push_back(std::to_string(o.to) + ": " + *o.text);
                    },
                    [this](LogLevel level, const std::string& line) {
                        if (level == LogLevel::warning) warnings.push_back(line);
                    },
                    {}}) {
        rooms.connect(1, "10.0.0.1");
        bool ok = false;
        rooms.joined_remote(1, "ABCDEF", PEER, ok);
        rooms.connect(2, "10.0.0.2");
        rooms.create_claimed(2, "HOMEAA");
        heard.clear();
    }
    ~World() { liveness.stop(); }

    // One beat; the question about OTHER's hash, everything else forgotten.
    Sent beat() {
        liveness.start();
        Sent check = commands.take("HMGET");
        commands.sent.clear();
        return check;
    }
};

// While both links are up, a beat writes this instance's hash whole (its pairings), asks
// whether Redis takes writes, keeps the codes of the rooms homed here and asks after each
// peer's instance. A code another instance took is worth a warning. With a link down, a
// beat writes and asks nothing.
TEST(Liveness, ABeatWritesThisInstanceKeepsItsCodesAndAsksAfterItsPeers) {
    World w;
    w.liveness.start();
    const std::string life = std::to_string(std::chrono::milliseconds(1h).count());
    ASSERT_EQ(w.commands.sent.size(), 4u);
    const V hash = w.commands.sent[0].args;
    EXPECT_EQ(V(hash.begin() + 2, hash.end()),
              (V{"1", redis_key("instance", HERE), life, "1", std::string(OTHER) + " 7"}));
    EXPECT_EQ(w.commands.sent[1].args, (V{"SET", redis_key("probe", HERE), "1", "PX", life}));
    const V code = w.commands.sent[2].args;
    EXPECT_EQ(V(code.begin() + 2, code.end()), (V{"1", redis_key("room", "HOMEAA"), std::string(HERE), life}));
    EXPECT_EQ(w.commands.sent[3].args, (V{"HMGET", redis_key("instance", OTHER), "alive", "7"}));

    w.commands.take("EVAL");  // the hash, which wants no answer
    answer(w.commands.take("EVAL"), Reply::integer(1));
    EXPECT_EQ(w.warnings, V{});
    w.commands.sent.clear();
    w.liveness.start();
    w.commands.take("EVAL");
    answer(w.commands.take("EVAL"), Reply::integer(0));
    EXPECT_EQ(w.warnings, V{"redis: the code of a room here was taken by another instance"});

    w.commands.sent.clear();
    w.events.up = false;
    w.liveness.start();
    EXPECT_EQ(w.commands.sent.size(), 0u) << "written with the events link down";
}

// What the field of session 1 says at successive checks, and whether session 1 is told at the
// end. Two checks in a row must fail to name it back: a pairing made a moment ago may not be
// written on the other side yet.
enum class Field { ours, missing, someone_else, instance_gone, not_an_array, short_array, no_reply };

struct CheckCase {
    const char* name;
    std::vector<Field> answers;
    bool told;
};

Reply reply_for(Field f) {
    switch (f) {
        case Field::ours: return Reply::array({Reply::string("1"), Reply::string(std::string(HERE) + " 1")});
        case Field::missing: return Reply::array({Reply::string("1"), Reply::nil()});
        case Field::someone_else: return Reply::array({Reply::string("1"), Reply::string(std::string(HERE) + " 5")});
        case Field::instance_gone: return Reply::array({Reply::nil(), Reply::nil()});
        case Field::not_an_array: return Reply::integer(1);
        case Field::short_array: return Reply::array({Reply::string("1")});
        case Field::no_reply: break;
    }
    return Reply::nil();
}

TEST(Liveness, TheChecksEndOnlyAPairingGoneOnTheOtherSide) {
    using F = Field;
    const CheckCase cases[] = {
        {"named back at every check", {F::ours, F::ours, F::ours}, false},
        {"missing once", {F::missing}, false},
        {"missing, named back, missing: not twice in a row", {F::missing, F::ours, F::missing, F::ours}, false},
        {"naming another of our players, twice", {F::someone_else, F::someone_else}, true},
        {"missing, then naming another", {F::missing, F::someone_else}, true},
        {"the peer's instance gone", {F::instance_gone}, true},
        {"malformed answers and none", {F::not_an_array, F::short_array, F::no_reply, F::not_an_array}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        for (const Field f : c.answers) {
            Sent check = w.beat();
            if (f == F::no_reply) {
                check.reply(nullptr);
            } else {
                answer(std::move(check), reply_for(f));
            }
        }
        EXPECT_EQ(w.heard, c.told ? V{PEER_LEFT} : V{});
        EXPECT_EQ(w.rooms.remote_peer(1) == nullptr, c.told);
        EXPECT_EQ(w.rooms.remote_peer(2), nullptr) << "a player waiting here is no one's peer";
    }
}

// An answer about a pairing that has changed since it was asked counts for nothing, neither
// as a miss nor as a confirmation: the new pairing ends after two checks of its own that miss
// it, and only then.
TEST(Liveness, AnAnswerAboutAnEarlierPairingCountsForNothing) {
    for (const Field late_says : {Field::missing, Field::ours}) {
        SCOPED_TRACE(late_says == Field::missing ? "a late miss" : "a late confirmation");
        World w;
        Sent late = w.beat();
        w.rooms.remote_left(1, PEER);
        bool ok = false;
        w.rooms.joined_remote(1, "ABCDEF", RemotePeer{std::string(OTHER), 8}, ok);
        w.heard.clear();
        if (late_says == Field::missing) answer(std::move(late), reply_for(late_says));
        answer(w.beat(), reply_for(Field::missing));
        if (late_says == Field::ours) answer(std::move(late), reply_for(late_says));
        EXPECT_EQ(w.heard, V{}) << "after one miss of the new pairing";
        answer(w.beat(), reply_for(Field::missing));
        EXPECT_EQ(w.heard, V{PEER_LEFT}) << "after two";
    }
}

// Right after the links come back, the others may not have written their hashes again yet: a
// missing one is taken as a death only once half the liveness time has passed.
struct GraceCase {
    const char* name;
    std::chrono::milliseconds liveness;
    std::chrono::milliseconds waited;
    bool told;
};

TEST(Liveness, AMissingHashRightAfterReconnectingIsNotADeath) {
    const GraceCase cases[] = {
        {"asked at once", 1h, 0ms, false},
        {"asked after half the liveness time", 40ms, 25ms, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w(c.liveness);
        w.liveness.link_ready();
        w.commands.sent.clear();
        std::this_thread::sleep_for(c.waited);
        answer(w.beat(), reply_for(Field::instance_gone));
        EXPECT_EQ(w.heard, c.told ? V{PEER_LEFT} : V{});
    }
}

// Redis away for the liveness time: every pairing with another instance ends here (the others
// do the same, or see this one's hash expire). Back in time, nothing ends.
TEST(Liveness, RedisAwayForTheLivenessTimeEndsThePairingsWithOtherInstances) {
    for (const bool back : {false, true}) {
        SCOPED_TRACE(back ? "back in time" : "still away");
        World w(50ms);
        w.commands.up = false;
        w.liveness.link_lost();
        if (back) {
            w.commands.up = true;
            w.liveness.link_ready();
        }
        // Until someone is told, or the liveness time three times over when nobody should be.
        // The heartbeat runs too once the links are back, and nothing answers it.
        const auto until = std::chrono::steady_clock::now() + (back ? 150ms : 10s);
        while (w.heard.empty() && std::chrono::steady_clock::now() < until) w.ioc.run_one_for(10ms);
        if (back) {
            EXPECT_EQ(w.heard, V{});
            EXPECT_NE(w.rooms.remote_peer(1), nullptr);
            continue;
        }
        EXPECT_EQ(w.heard, V{PEER_LEFT});
        EXPECT_EQ(w.rooms.remote_peer(1), nullptr);
        EXPECT_EQ(w.warnings, V{"redis: still unreachable, rooms shared with other instances are closed"});
    }
}

}  // namespace
}  // namespace korvel::rooms
