// The failed-join lockout kept in a real redis-server, under a real instance, when Redis is
// pressed: at its maxmemory (noeviction, as the packaged settings have it) the lockout must
// still hold and the operator be told; a range of addresses that floods must not be able to
// grow the lockout keys without bound.
#include <gtest/gtest.h>
#include <hiredis/hiredis.h>

#include <memory>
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

long long redis_integer(std::uint16_t port, const std::vector<std::string>& args) {
    const auto r = RedisClient(port).run(args);
    if (!r) throw std::runtime_error("no reply");
    if (r->type == REDIS_REPLY_INTEGER) return r->integer;
    if (r->type == REDIS_REPLY_ARRAY) return static_cast<long long>(r->elements);
    throw std::runtime_error("not a number");
}

void redis_command(std::uint16_t port, const std::vector<std::string>& args) {
    const auto r = RedisClient(port).run(args);
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r->type, REDIS_REPLY_ERROR) << args[0];
}

TEST(RedisFull, TheLockoutHoldsAndTheOperatorIsTold) {
    RedisServer redis;
    // A long liveness: the room's code stays in Redis for the whole test though its refresh is
    // refused meanwhile.
    RoomsServer one(EXE, {"--redis", redis.url(), "--redis-liveness", "30", "--metrics", "127.0.0.1:0"});
    one.wait_for_redis();
    WsClient creator = one.client();
    creator.send(R"({"type": "create"})");
    const Json created = read_json(creator);
    ASSERT_EQ(created.at("type"), "created");
    const std::string code = created.at("code");

    redis_command(redis.port(), {"CONFIG", "SET", "maxmemory-policy", "noeviction"});
    redis_command(redis.port(), {"CONFIG", "SET", "maxmemory", "1"});

    // Wrong codes from one address, past the limit (10), then the real code: still refused.
    WsClient guesser = one.client("127.0.0.7");
    for (const char* bad : {"AAAAAA", "BBBBBB", "CCCCCC", "DDDDDD", "EEEEEE", "FFFFFF", "GGGGGG", "HHHHHH", "JJJJJJ",
                            "KKKKKK", "LLLLLL", "MMMMMM"}) {
        guesser.send(korvel::protocol::to_text(korvel::protocol::make_join(bad)));
        EXPECT_EQ(read_json(guesser).at("message"), "room_unavailable") << bad;
    }
    guesser.send(korvel::protocol::to_text(korvel::protocol::make_join(code)));
    const Json last = read_json(guesser);
    EXPECT_EQ(last.at("type"), "error") << "a blocked address joined a real room";
    EXPECT_TRUE(one.wait_for("joins blocked for 127.0.0.7", 5s));

    // Said once in the log, counted, and /readyz tells why.
    ASSERT_TRUE(one.wait_for("Redis is full", 10s));
    const auto metrics = one.metrics();
    EXPECT_GT(metrics.at("korvel_rooms_redis_full_refusals_total"), 0);
    const auto not_ready = one.get("/readyz");
    EXPECT_EQ(not_ready.status, 503);
    EXPECT_NE(not_ready.body.find("full"), std::string::npos) << not_ready.body;

    // Room again: ready again within a few beats, and the episode was logged once.
    redis_command(redis.port(), {"CONFIG", "SET", "maxmemory", "0"});
    EXPECT_TRUE(one.wait_for("Redis takes writes again", 20s));
    EXPECT_EQ(one.get("/readyz").status, 200);
    int said = 0;
    for (const auto& l : one.lines()) said += l.find("Redis is full") != std::string::npos ? 1 : 0;
    EXPECT_EQ(said, 1);
}

// Many addresses of one /24 each failing up to their own limit: past 16 times that limit the
// whole range is blocked, no new address of it adds a key, and another range is not touched.
TEST(RedisLockout, AFloodingRangeIsBlockedWhole) {
    RedisServer redis;
    RoomsServer one(EXE, {"--redis", redis.url(), "--max-failed-joins", "2"});
    one.wait_for_redis();
    WsClient creator = one.client("127.0.1.1");
    creator.send(R"({"type": "create"})");
    const Json created = read_json(creator);
    ASSERT_EQ(created.at("type"), "created");
    const std::string join_real =
        korvel::protocol::to_text(korvel::protocol::make_join(created.at("code").get<std::string>()));
    const std::string join_bad = korvel::protocol::to_text(korvel::protocol::make_join("ZZZZZZ"));

    // 2 failures from each of 20 addresses: the range's limit (32) is passed at the 16th.
    for (int host = 10; host < 30; ++host) {
        WsClient c = one.client("127.0.0." + std::to_string(host));
        for (int i = 0; i < 2; ++i) {
            c.send(join_bad);
            EXPECT_EQ(read_json(c).at("message"), "room_unavailable");
        }
    }
    EXPECT_TRUE(one.wait_for("joins blocked for 127.0.0.0/24", 5s));
    // What the range left behind: a block of its own, no count of an address beyond the 16
    // that failed before it was blocked (each of those was blocked in turn).
    EXPECT_EQ(redis_integer(redis.port(), {"EXISTS", "korvel:blocked:127.0.0.0/24"}), 1);
    EXPECT_LE(redis_integer(redis.port(), {"KEYS", "korvel:blocked:127.0.0.*"}), 17);
    EXPECT_EQ(redis_integer(redis.port(), {"KEYS", "korvel:fails:127.0.0.*"}), 0);

    // A new address of that range is refused before it can fail; one of another range joins.
    WsClient fresh = one.client("127.0.0.77");
    fresh.send(join_real);
    EXPECT_EQ(read_json(fresh).at("message"), "room_unavailable");
    EXPECT_EQ(redis_integer(redis.port(), {"EXISTS", "korvel:fails:127.0.0.77"}), 0);
    WsClient other = one.client("127.0.2.5");
    other.send(join_real);
    EXPECT_EQ(read_json(other).at("type"), "joined");
}

}  // namespace
}  // namespace korvel::test
