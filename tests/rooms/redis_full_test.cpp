// A real redis-server at its maxmemory (noeviction, as the packaged settings have it) under a
// real instance: the failed-join lockout must still hold, and the operator must be told.
#include <gtest/gtest.h>
#include <hiredis/hiredis.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protocol/messages.hpp"
#include "support.hpp"
#include "support/loopback.hpp"
#include "support/pki.hpp"
#include "support/tree.hpp"
#include "ws_client.hpp"

namespace {

using korvel::protocol::Json;
using korvel::test::Child;
using korvel::test::RedisServer;
using korvel::test::test_pki;
using korvel::test::WsClient;
using namespace std::chrono_literals;

const std::string EXE = KORVEL_ROOMS_EXE;

Json read_json(WsClient& c) {
    const auto text = c.read(10s);
    if (!text) throw std::runtime_error("connection closed, code " + std::to_string(c.close_code()));
    return Json::parse(*text);
}

void redis_command(std::uint16_t port, const std::vector<std::string>& args) {
    const std::unique_ptr<redisContext, void (*)(redisContext*)> c(redisConnect("127.0.0.1", port), redisFree);
    ASSERT_TRUE(c && c->err == 0);
    std::vector<const char*> argv;
    std::vector<std::size_t> lens;
    for (const auto& a : args) {
        argv.push_back(a.data());
        lens.push_back(a.size());
    }
    auto* r =
        static_cast<redisReply*>(redisCommandArgv(c.get(), static_cast<int>(argv.size()), argv.data(), lens.data()));
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r->type, REDIS_REPLY_ERROR) << args[0];
    freeReplyObject(r);
}

korvel::test::HttpReply readyz(Child& p) { return korvel::test::http_get(p.metrics_port(), "/readyz"); }

TEST(RedisFull, TheLockoutHoldsAndTheOperatorIsTold) {
    RedisServer redis;
    // A long liveness: the room's code stays in Redis for the whole test though its refresh is
    // refused meanwhile.
    Child one({EXE, "--cert", test_pki().server_cert.string(), "--key", test_pki().server_key.string(), "--port", "0",
               "--redis", redis.url(), "--redis-liveness", "30", "--metrics", "127.0.0.1:0"});
    ASSERT_TRUE(one.wait_for("redis (commands): connected"));
    ASSERT_TRUE(one.wait_for("redis (events): connected"));
    WsClient creator(one.port(), test_pki().ca_cert.string());
    creator.send(R"({"type": "create"})");
    const Json created = read_json(creator);
    ASSERT_EQ(created.at("type"), "created");
    const std::string code = created.at("code");

    redis_command(redis.port(), {"CONFIG", "SET", "maxmemory-policy", "noeviction"});
    redis_command(redis.port(), {"CONFIG", "SET", "maxmemory", "1"});

    // Wrong codes from one address, past the limit (10), then the real code: still refused.
    WsClient guesser(one.port(), test_pki().ca_cert.string(), "127.0.0.7");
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
    const auto metrics = korvel::test::parse_metrics(korvel::test::http_get(one.metrics_port(), "/metrics").body);
    EXPECT_GT(metrics.at("korvel_rooms_redis_full_refusals_total"), 0);
    const auto not_ready = readyz(one);
    EXPECT_EQ(not_ready.status, 503);
    EXPECT_NE(not_ready.body.find("full"), std::string::npos) << not_ready.body;

    // Room again: ready again within a few beats, and the episode was logged once.
    redis_command(redis.port(), {"CONFIG", "SET", "maxmemory", "0"});
    EXPECT_TRUE(one.wait_for("Redis takes writes again", 20s));
    EXPECT_EQ(readyz(one).status, 200);
    int said = 0;
    for (const auto& l : one.lines()) said += l.find("Redis is full") != std::string::npos ? 1 : 0;
    EXPECT_EQ(said, 1);
}

}  // namespace
