// The command line and the environment of korvel-rooms: what each option sets, and what is refused.
#include "rooms/front/options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace korvel::rooms;
using namespace std::chrono_literals;

// Each block below calls parse_options on its own list of arguments, and the result carries error,
// help and options, so a later block never depends on what an earlier one parsed.
TEST(Options, ParsesAndRejects) {
    // Both forms appear, "--name value" and "--name=value", and "--log-codes" is a flag that takes
    // no value; a value given with "=" to such a flag is refused below.
    auto p = parse_options({"--cert", "c.pem", "--key=k.pem", "--port", "0", "--idle-timeout", "1.5", "--log-codes",
                            "--max-failed-joins", "3", "--burst=5", "--max-messages-per-second", "2.5"});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.cert_file, "c.pem");
    EXPECT_EQ(p.options.key_file, "k.pem");
    EXPECT_EQ(p.options.port, 0);
    // "1.5" is seconds with a fraction, traced to 1500 ms, so idle timeouts finer than a second
    // are kept.
    EXPECT_EQ(p.options.idle_timeout, 1500ms);
    EXPECT_TRUE(p.options.log_codes);
    EXPECT_EQ(p.options.max_failed_joins, 3);
    EXPECT_EQ(p.options.burst, 5);
    // The rate is a floating-point value, so 2.5 is kept as given rather than rounded to a whole
    // number.
    EXPECT_EQ(p.options.max_messages_per_second, 2.5);
    // Defaults.
    p = parse_options({"--cert", "c", "--key", "k"});
    // Only the two required options are given, so every field checked from here on holds its
    // default.
    EXPECT_EQ(p.options.address, "127.0.0.1");
    EXPECT_EQ(p.options.port, 8443);
    EXPECT_EQ(p.options.max_message_bytes, 4096u);
    EXPECT_EQ(p.options.max_queue, 64u);
    // The queue defaults, per connection and then across all connections: 64 KiB for one
    // connection, 128 MiB for the whole process.
    EXPECT_EQ(p.options.max_queue_bytes, 64u * 1024);
    EXPECT_EQ(p.options.max_total_queue_bytes, 128u * 1024 * 1024);
    EXPECT_EQ(p.options.handshake_timeout, 10s);
    EXPECT_EQ(p.options.idle_timeout, 20s);
    EXPECT_EQ(p.options.failed_join_window, 600s);
    EXPECT_FALSE(p.options.log_codes);
    EXPECT_EQ(p.options.max_connections_per_address, 16u);
    EXPECT_EQ(p.options.max_connections, 10'000u);
    EXPECT_EQ(p.options.max_new_connections_per_address, 30u);
    EXPECT_EQ(p.options.burst, 180);
    // Zero is taken for new connections per address, while zero for --max-connections-per-address
    // is refused in the list of bad arguments below.
    EXPECT_EQ(parse_options({"--cert", "c", "--key", "k", "--max-new-connections-per-address", "0"})
                  .options.max_new_connections_per_address,
              0u);
    EXPECT_EQ(p.options.metrics_address, "");
    EXPECT_TRUE(p.options.proxy_protocol.empty());
    p = parse_options({"--cert", "c", "--key", "k", "--metrics", "[::1]:9464", "--max-connections-per-address", "4",
                       "--max-connections=100", "--max-message-bytes", "65536", "--proxy-protocol",
                       "127.0.0.1,10.0.0.0/8", "--max-queue-bytes", "8192", "--max-total-queue-bytes=1048576"});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.max_queue_bytes, 8192u);
    EXPECT_EQ(p.options.max_total_queue_bytes, 1'048'576u);
    // "[::1]:9464" is split at the port: the brackets around the IPv6 address are dropped, leaving
    // "::1" and 9464.
    EXPECT_EQ(p.options.metrics_address, "::1");
    EXPECT_EQ(p.options.metrics_port, 9464);
    EXPECT_EQ(p.options.max_connections_per_address, 4u);
    EXPECT_EQ(p.options.max_connections, 100u);
    EXPECT_EQ(p.options.max_message_bytes, 65536u);
    EXPECT_TRUE(p.options.proxy_protocol.contains(boost::asio::ip::make_address("10.1.2.3")));
    EXPECT_FALSE(p.options.proxy_protocol.contains(boost::asio::ip::make_address("127.0.0.2")));
    // Port 0 is accepted for metrics as for the main port.
    EXPECT_EQ(parse_options({"--cert", "c", "--key", "k", "--metrics", "127.0.0.1:0"}).options.metrics_address,
              "127.0.0.1");
    // "--help" on its own parses without --cert or --key.
    EXPECT_TRUE(parse_options({"--help"}).help);
    // Every list here must give an error. Port 70000 is past 65535, and 65537 message bytes is one
    // past the 65536 accepted above. "9464" has no address, and 100 queue bytes is refused where
    // 8192 was taken. The Redis lists cover a sentinel without a master, a master without a
    // sentinel, a sentinel without a port, a trailing comma, a master name with a space, a URL
    // mixed with sentinels, and a sentinel password file beside a URL.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {},
             {"--cert", "c"},
             {"--cert", "c", "--key", "k", "--port", "70000"},
             {"--cert", "c", "--key", "k", "--port"},
             {"--cert", "c", "--key", "k", "--idle-timeout", "-1"},
             {"--cert", "c", "--key", "k", "--burst", "nan"},
             {"--cert", "c", "--key", "k", "--what"},
             {"--cert", "c", "--key", "k", "--log-codes=1"},
             {"--cert", "c", "--key", "k", "--max-message-bytes", "65537"},
             {"--cert", "c", "--key", "k", "--metrics", "9464"},
             {"--cert", "c", "--key", "k", "--metrics", "a:99999"},
             {"--cert", "c", "--key", "k", "--max-connections-per-address", "0"},
             {"--cert", "c", "--key", "k", "--proxy-protocol", "haproxy.lan"},
             {"--cert", "c", "--key", "k", "--max-queue-bytes", "100"},
             {"--cert", "c", "--key", "k", "--max-new-connections-per-address", "-1"},
             {"--cert", "c", "--key", "k", "--max-total-queue-bytes", "x"},
             {"--cert", "c", "--key", "k", "--redis-sentinel", "127.0.0.1:26379"},
             {"--cert", "c", "--key", "k", "--redis-master", "korvel"},
             {"--cert", "c", "--key", "k", "--redis-sentinel", "127.0.0.1", "--redis-master", "korvel"},
             {"--cert", "c", "--key", "k", "--redis-sentinel", "a:1,", "--redis-master", "korvel"},
             {"--cert", "c", "--key", "k", "--redis-sentinel", "a:1", "--redis-master", "two words"},
             {"--cert", "c", "--key", "k", "--redis", "redis://r:6379", "--redis-sentinel", "a:1", "--redis-master",
              "korvel"},
             {"--cert", "c", "--key", "k", "--redis", "redis://r:6379", "--redis-sentinel-password-file", "f"}}) {
        // PrintToString puts the failing list into the message, so the one that parsed is named.
        EXPECT_NE(parse_options(bad).error, "") << ::testing::PrintToString(bad);
    }
    // Sentinels instead of a URL: each with its own password file.
    const auto sentinel =
        parse_options({"--cert", "c", "--key", "k", "--redis-sentinel", "10.0.0.21:26379,[::1]:26380", "--redis-master",
                       "korvel-rooms", "--redis-sentinel-password-file", "s.pw", "--redis-password-file", "r.pw"});
    ASSERT_EQ(sentinel.error, "");
    // The sentinel list is kept as the text given, an IPv4 and a bracketed IPv6 entry alike.
    EXPECT_EQ(sentinel.options.redis_sentinels, "10.0.0.21:26379,[::1]:26380");
    EXPECT_EQ(sentinel.options.redis_master, "korvel-rooms");
    EXPECT_EQ(sentinel.options.redis_sentinel_password_file, "s.pw");
    EXPECT_EQ(sentinel.options.redis_password_file, "r.pw");
}

// What a container image or an orchestrator sets: options as KORVEL_ROOMS_* variables, under
// the command line's.
TEST(Options, FromTheEnvironment) {
    // PATH lacks the prefix and KORVEL_ROOMSX lacks the underscore after it, so neither counts as
    // an option. Each name the test uses is the option's name upper-cased with underscores for
    // dashes, such as DRAIN_SECONDS for --drain-seconds.
    const std::vector<std::string> env = {"PATH=/usr/bin",
                                          "KORVEL_ROOMS_CERT=/etc/korvel-rooms/fullchain.pem",
                                          "KORVEL_ROOMS_KEY=/etc/korvel-rooms/privkey.pem",
                                          "KORVEL_ROOMS_ADDRESS=0.0.0.0",
                                          "KORVEL_ROOMS_DRAIN_SECONDS=5",
                                          "KORVEL_ROOMS_METRICS=0.0.0.0:9464",
                                          "KORVEL_ROOMS_REDIS=",
                                          "KORVEL_ROOMS_PROXY_PROTOCOL=10.0.0.0/8",
                                          "KORVEL_ROOMSX=1"};
    // No command line at all: cert and key come only from the environment.
    auto p = parse_options({}, env);
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.cert_file, "/etc/korvel-rooms/fullchain.pem");
    EXPECT_EQ(p.options.key_file, "/etc/korvel-rooms/privkey.pem");
    EXPECT_EQ(p.options.address, "0.0.0.0");
    EXPECT_EQ(p.options.drain, 5s);
    EXPECT_EQ(p.options.metrics_address, "0.0.0.0");
    EXPECT_EQ(p.options.redis_url, "");  // empty: unset
    EXPECT_TRUE(p.options.proxy_protocol.contains(boost::asio::ip::make_address("10.1.2.3")));

    // The command line wins, whichever form it takes.
    p = parse_options({"--drain-seconds", "0", "--address=::", "--port", "9000"}, env);
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.drain, 0s);
    EXPECT_EQ(p.options.address, "::");
    EXPECT_EQ(p.options.port, 9000);
    EXPECT_EQ(p.options.cert_file, "/etc/korvel-rooms/fullchain.pem");

    // --help and --version answer whatever the environment holds.
    EXPECT_TRUE(parse_options({"--help"}, {"KORVEL_ROOMS_NOPE=1"}).help);
    EXPECT_TRUE(parse_options({"--version"}, {"KORVEL_ROOMS_PORT=x"}).version);

    struct Bad {
        std::string entry;
        std::string error;
    };
    // Each entry is tried alone with a valid command line and its error text is matched exactly.
    // Only DRAIN_SECONDS exists, not DRAIN. Lower-case names are refused, flags such as LOG_CODES
    // and HELP have no variable, and the bare prefix is refused too.
    for (const Bad& bad : std::vector<Bad>{
             {"KORVEL_ROOMS_DRAIN=5", "unknown environment variable KORVEL_ROOMS_DRAIN"},
             {"KORVEL_ROOMS_port=9000", "unknown environment variable KORVEL_ROOMS_port"},
             {"KORVEL_ROOMS_LOG_CODES=1", "unknown environment variable KORVEL_ROOMS_LOG_CODES"},
             {"KORVEL_ROOMS_HELP=1", "unknown environment variable KORVEL_ROOMS_HELP"},
             {"KORVEL_ROOMS_=1", "unknown environment variable KORVEL_ROOMS_"},
             {"KORVEL_ROOMS_PORT=70000", "bad value for KORVEL_ROOMS_PORT: 70000"},
             // A Redis URL may hold a password by mistake: never repeated.
             {"KORVEL_ROOMS_REDIS=redis://:secret@h:6379", "bad value for KORVEL_ROOMS_REDIS"},
         }) {
        // Besides the one REDIS case, a bad value is quoted after the variable's name, as "70000"
        // for the port.
        EXPECT_EQ(parse_options({"--cert", "c", "--key", "k"}, {bad.entry}).error, bad.error) << bad.entry;
    }
    // Required options still are, wherever they come from.
    EXPECT_EQ(parse_options({}, {"KORVEL_ROOMS_CERT=c"}).error, "--cert and --key are required");
}

}  // namespace
