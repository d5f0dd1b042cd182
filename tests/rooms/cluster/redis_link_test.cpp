// The Redis link against a real redis-server started here: commands and pub/sub on our own
// io_context, AUTH from a password file, SELECT, and the way back after Redis goes away.
#include "rooms/cluster/redis_link.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <hiredis/hiredis.h>

#include <filesystem>
#include <fstream>

#include "support/rooms/redis_server.hpp"

namespace korvel::rooms {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// Runs the loop until `done` holds; false after `timeout`.
template <typename Pred>
bool run_until(asio::io_context& ioc, Pred done, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        ioc.restart();
        ioc.run_for(10ms);
    }
    return true;
}

struct Recorder {
    std::vector<std::string> log;
    int ready = 0;
    int lost = 0;
    RedisLink::Hooks hooks() {
        return {[this] { ++ready; }, [this] { ++lost; }, [this](const std::string& l) { log.push_back(l); }};
    }
};

RedisEndpoint endpoint_of(const test::RedisServer& redis) {
    std::string error;
    return *parse_redis_url(redis.url(), error);
}

TEST(RedisUrl, TakesHostPortAndDatabaseOnly) {
    struct Case {
        std::string url;
        bool ok;
        std::string host;
        int port;
        int db;
    };
    const std::vector<Case> cases = {
        {"redis://127.0.0.1:6380", true, "127.0.0.1", 6380, 0},
        {"redis://cache.example:7000/3", true, "cache.example", 7000, 3},
        {"redis://localhost", true, "localhost", 6379, 0},
        {"redis://:secret@localhost:6379", false, "", 0, 0},
        {"redis://user:secret@localhost", false, "", 0, 0},
        {"rediss://localhost:6379", false, "", 0, 0},
        {"redis://localhost:0", false, "", 0, 0},
        {"redis://localhost:70000", false, "", 0, 0},
        {"redis://localhost:6379/x", false, "", 0, 0},
        {"redis://:6379", false, "", 0, 0},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto e = parse_redis_url(c.url, error);
        ASSERT_EQ(e.has_value(), c.ok) << c.url;
        if (!c.ok) {
            EXPECT_EQ(error.find("secret"), std::string::npos) << "the error repeats the password";
            continue;
        }
        EXPECT_EQ(e->host, c.host);
        EXPECT_EQ(e->port, c.port);
        EXPECT_EQ(e->db, c.db);
    }
}

TEST(RedisLink, CommandsAndPubSubOnTheIoContext) {
    test::RedisServer redis;
    asio::io_context ioc;
    Recorder rc, re;
    // A host name is looked up on the loop (whichever of its addresses answers is used).
    RedisEndpoint by_name = endpoint_of(redis);
    by_name.host = "localhost";
    RedisLink commands(ioc.get_executor(), by_name, "commands", rc.hooks());
    RedisLink events(ioc.get_executor(), endpoint_of(redis), "events", re.hooks());
    std::vector<std::string> received;
    events.subscribe({"chan"}, [&](std::string_view ch, std::string_view msg) {
        EXPECT_EQ(ch, "chan");
        received.emplace_back(msg);
    });
    EXPECT_FALSE(commands.command({"PING"})) << "a command before the connection is refused, not queued";
    commands.start();
    events.start();
    ASSERT_TRUE(run_until(ioc, [&] { return rc.ready == 1 && re.ready == 1; }));

    // Binary-safe arguments, replies in order.
    const std::string value("a\0b\r\n", 5);
    std::string got;
    ASSERT_TRUE(commands.command({"SET", "k", value}));
    ASSERT_TRUE(commands.command({"GET", "k"}, [&](const redisReply* r) {
        ASSERT_NE(r, nullptr);
        got.assign(r->str, r->len);
    }));
    // A thousand messages arrive complete and in order.
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(commands.command({"PUBLISH", "chan", std::to_string(i)}));
    ASSERT_TRUE(run_until(ioc, [&] { return received.size() == 1000; }));
    EXPECT_EQ(got, value);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(received[static_cast<std::size_t>(i)], std::to_string(i));
}

TEST(RedisLink, AuthenticatesFromFileSelectsTheDatabaseAndNeverLogsThePassword) {
    const std::string password = "s3cret-Pa55";
    test::RedisServer redis(password);
    const auto dir = std::filesystem::temp_directory_path() / ("korvel-redis-pw-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "good") << password << "\n";
    std::ofstream(dir / "bad") << "wrong\n";
    asio::io_context ioc;

    RedisEndpoint e = endpoint_of(redis);
    e.db = 5;
    e.password = read_password_file((dir / "good").string());
    EXPECT_EQ(e.password, password);
    Recorder good;
    RedisLink link(ioc.get_executor(), e, "commands", good.hooks());
    link.start();
    ASSERT_TRUE(run_until(ioc, [&] { return good.ready == 1; }));
    long long db = -1;
    link.command({"SET", "in5", "1"});
    link.command({"CLIENT", "INFO"}, [&](const redisReply* r) {
        ASSERT_NE(r, nullptr);
        const std::string info(r->str, r->len);
        db = std::stoll(info.substr(info.find(" db=") + 4));
    });
    ASSERT_TRUE(run_until(ioc, [&] { return db >= 0; }));
    EXPECT_EQ(db, 5);

    // A wrong password, or none: refused, said once, retried quietly; not ready. Without a
    // password a PING makes sure Redis answers before the link calls itself ready.
    e.password = read_password_file((dir / "bad").string());
    Recorder bad, none;
    RedisLink refused(ioc.get_executor(), e, "commands", bad.hooks());
    e.password.clear();
    RedisLink no_password(ioc.get_executor(), e, "commands", none.hooks());
    refused.start();
    no_password.start();
    run_until(
        ioc, [] { return false; }, 1500ms);
    EXPECT_EQ(bad.ready, 0);
    ASSERT_EQ(bad.log.size(), 1u);
    EXPECT_NE(bad.log[0].find("AUTH refused"), std::string::npos) << bad.log[0];
    EXPECT_EQ(none.ready, 0);
    ASSERT_EQ(none.log.size(), 1u);
    EXPECT_NE(none.log[0].find("PING refused: NOAUTH"), std::string::npos) << none.log[0];
    for (const auto& l : good.log) EXPECT_EQ(l.find(password), std::string::npos) << l;
    for (const auto& l : bad.log) EXPECT_EQ(l.find("wrong"), std::string::npos) << l;

    EXPECT_THROW(read_password_file((dir / "missing").string()), std::runtime_error);
    std::filesystem::remove_all(dir);
}

TEST(RedisLink, LosesRedisSaysSoOnceAndComesBackByItself) {
    test::RedisServer redis;
    asio::io_context ioc;
    Recorder rc, re;
    RedisLink commands(ioc.get_executor(), endpoint_of(redis), "commands", rc.hooks());
    RedisLink events(ioc.get_executor(), endpoint_of(redis), "events", re.hooks());
    int messages = 0;
    events.subscribe({"chan"}, [&](std::string_view, std::string_view) { ++messages; });
    commands.start();
    events.start();
    ASSERT_TRUE(run_until(ioc, [&] { return rc.ready == 1 && re.ready == 1; }));

    // A command in flight when Redis dies hears nullptr, not nothing.
    bool answered_null = false;
    commands.command({"BLPOP", "nothing", "0"}, [&](const redisReply* r) { answered_null = r == nullptr; });
    redis.stop(SIGKILL);
    ASSERT_TRUE(run_until(ioc, [&] { return rc.lost == 1 && re.lost == 1; }));
    EXPECT_TRUE(answered_null);
    EXPECT_FALSE(commands.command({"PING"}));
    // Several failed attempts while it is down, one line each connection.
    run_until(
        ioc, [] { return false; }, 1000ms);
    EXPECT_EQ(rc.log.size(), 2u);  // connected, lost

    redis.start();
    ASSERT_TRUE(run_until(ioc, [&] { return rc.ready == 2 && re.ready == 2; }));
    EXPECT_EQ(commands.reconnects(), 1u);
    EXPECT_EQ(events.reconnects(), 1u);
    EXPECT_EQ(rc.log.size(), 3u);  // ... connected again
    // The subscription is back.
    commands.command({"PUBLISH", "chan", "x"});
    ASSERT_TRUE(run_until(ioc, [&] { return messages == 1; }));

    // An owner that gave up on a silent connection: it comes back by itself too.
    commands.reset("no reply in time");
    EXPECT_FALSE(commands.ready());
    ASSERT_TRUE(run_until(ioc, [&] { return rc.ready == 3; }));
}

}  // namespace
}  // namespace korvel::rooms
