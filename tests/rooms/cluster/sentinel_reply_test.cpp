// The reader of what Redis Sentinel says and of the Sentinel list on the command line: only a
// plain address is taken, from replies read by hiredis's own reader as the link reads them.
#include "rooms/cluster/sentinel_reply.hpp"

#include <gtest/gtest.h>
#include <hiredis/hiredis.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel::rooms {
namespace {

using Reply = std::unique_ptr<redisReply, void (*)(void*)>;

Reply reply_of(const std::string& wire) {
    const std::unique_ptr<redisReader, void (*)(redisReader*)> reader(redisReaderCreate(), redisReaderFree);
    void* raw = nullptr;
    if (redisReaderFeed(reader.get(), wire.data(), wire.size()) != REDIS_OK ||
        redisReaderGetReply(reader.get(), &raw) != REDIS_OK || raw == nullptr) {
        ADD_FAILURE() << "not a whole reply";
    }
    return Reply(static_cast<redisReply*>(raw), freeReplyObject);
}

std::string bulk(const std::string& s) { return "$" + std::to_string(s.size()) + "\r\n" + s + "\r\n"; }

TEST(SentinelReply, MasterAddressIsTwoPlainStrings) {
    struct Case {
        std::string wire;
        std::optional<RedisAddress> want;
    };
    const std::vector<Case> cases = {
        {"*2\r\n" + bulk("127.0.0.1") + bulk("6380"), RedisAddress{"127.0.0.1", 6380}},
        {"*2\r\n" + bulk("::1") + bulk("26379"), RedisAddress{"::1", 26379}},
        {"*2\r\n" + bulk("redis-2.internal") + bulk("6379"), RedisAddress{"redis-2.internal", 6379}},
        {"*-1\r\n", std::nullopt},  // unknown master name
        {"-NOAUTH Authentication required.\r\n", std::nullopt},
        {"*2\r\n" + bulk("127.0.0.1") + bulk("0"), std::nullopt},
        {"*2\r\n" + bulk("127.0.0.1") + bulk("65536"), std::nullopt},
        {"*2\r\n" + bulk("127.0.0.1") + bulk("63 79"), std::nullopt},
        {"*2\r\n" + bulk("127.0.0.1") + ":6379\r\n", std::nullopt},  // a number, not a string
        {"*2\r\n" + bulk("") + bulk("6379"), std::nullopt},
        {"*2\r\n" + bulk("evil host") + bulk("6379"), std::nullopt},
        {"*2\r\n" + bulk(std::string("a\0b", 3)) + bulk("6379"), std::nullopt},
        {"*2\r\n" + bulk("/tmp/redis.sock") + bulk("6379"), std::nullopt},
        {"*2\r\n" + bulk(std::string(254, 'a')) + bulk("6379"), std::nullopt},
        {"*3\r\n" + bulk("127.0.0.1") + bulk("6379") + bulk("x"), std::nullopt},
        {"*1\r\n" + bulk("127.0.0.1"), std::nullopt},
    };
    for (const auto& c : cases) {
        const Reply r = reply_of(c.wire);
        EXPECT_EQ(read_master_address(r.get()), c.want) << c.wire;
    }
    EXPECT_EQ(read_master_address(nullptr), std::nullopt);
}

TEST(SentinelReply, OnlyAMasterSaysMaster) {
    EXPECT_TRUE(says_master(reply_of("*3\r\n" + bulk("master") + ":0\r\n*0\r\n").get()));
    EXPECT_FALSE(says_master(
        reply_of("*5\r\n" + bulk("slave") + bulk("127.0.0.1") + ":6379\r\n" + bulk("connected") + ":1\r\n").get()));
    EXPECT_FALSE(says_master(reply_of("*2\r\n" + bulk("sentinel") + "*0\r\n").get()));
    EXPECT_FALSE(says_master(reply_of("-NOPERM this user has no permissions\r\n").get()));
    EXPECT_FALSE(says_master(reply_of("+master\r\n").get()));
    EXPECT_FALSE(says_master(reply_of("*0\r\n").get()));
    EXPECT_FALSE(says_master(nullptr));
}

TEST(SentinelReply, SwitchMasterAboutOurMasterOnly) {
    struct Case {
        std::string message;
        std::optional<RedisAddress> want;
    };
    const std::vector<Case> cases = {
        {"korvel 127.0.0.1 6379 127.0.0.1 6380", RedisAddress{"127.0.0.1", 6380}},
        {"korvel ::1 6379 fe80::2 6380", RedisAddress{"fe80::2", 6380}},
        {"other 127.0.0.1 6379 127.0.0.1 6380", std::nullopt},
        {"korvelx 127.0.0.1 6379 127.0.0.1 6380", std::nullopt},
        {"korvel 127.0.0.1 6379 127.0.0.1", std::nullopt},
        {"korvel 127.0.0.1 6379 127.0.0.1 6380 extra", std::nullopt},
        {"korvel  127.0.0.1 6379 127.0.0.1 6380", std::nullopt},
        {"korvel 127.0.0.1 6379 127.0.0.1 6380 ", std::nullopt},
        {"korvel 127.0.0.1 x 127.0.0.1 6380", std::nullopt},
        {"korvel 127.0.0.1 6379 127.0.0.1 99999", std::nullopt},
        {"korvel 127.0.0.1 6379 127.0.0.1\n 6380", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read_switch_master(c.message, "korvel"), c.want) << c.message;
}

TEST(SentinelReply, CommandLineList) {
    std::string error;
    EXPECT_EQ(parse_sentinel_list("127.0.0.1:26379,[::1]:26380,s3.example:26381", error),
              (std::vector<RedisAddress>{{"127.0.0.1", 26379}, {"::1", 26380}, {"s3.example", 26381}}));
    for (const char* bad : {"", "127.0.0.1", "127.0.0.1:", ":26379", "127.0.0.1:26379,", "a:1,,b:2", "a b:1",
                            "127.0.0.1:0", "[::1:26379"}) {
        error.clear();
        EXPECT_TRUE(parse_sentinel_list(bad, error).empty()) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

}  // namespace
}  // namespace korvel::rooms
