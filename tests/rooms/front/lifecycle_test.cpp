// The room server's life as systemd and an operator see it, on the real executable over real
// TLS on 127.0.0.1: the drain on SIGTERM, readiness, the notifications to systemd, the version,
// the log's levels, and health endpoints that idle connections cannot starve.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <thread>

#include "support/loopback.hpp"
#include "support/pki.hpp"
#include "support/rooms/redis_server.hpp"
#include "support/rooms/room_steps.hpp"
#include "support/rooms/rooms_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/tree.hpp"
#include "support/unique_fd.hpp"

namespace korvel::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string EXE = KORVEL_ROOMS_EXE;
const std::string SERVICE_UNAVAILABLE = R"({"type": "error", "message": "service_unavailable"})";

class Lifecycle : public RoomsFixture {
protected:
    // Whether a line of the server's holds `part` (waiting for it at most `timeout`).
    bool logged(const std::string& part, std::chrono::milliseconds timeout = 10s) {
        return server_
            ->wait_for_line([&](const std::string& l) { return l.find(part) != std::string::npos; }, timeout, 0)
            .has_value();
    }
};

// A room playing when SIGTERM comes keeps relaying, in order, through the drain; nothing new
// starts: new connections are refused, "create" and "join" are answered service_unavailable,
// both health endpoints say "draining"; at the deadline everyone is told 1001 and the process
// exits 0.
TEST_F(Lifecycle, APlayingRoomRelaysThroughTheDrainAndHears1001AtTheDeadline) {
    start({"--drain-seconds", "6", "--metrics", "127.0.0.1:0"});
    const std::uint16_t health = server_->metrics_port();
    WsClient a = client(), b = client(), idle = client(), waiting = client();
    pair_up(a, b);
    const std::string code = create_room(waiting);

    server_->signal(SIGTERM);
    ASSERT_TRUE(logged("draining: 1 rooms playing, closed in 6 s at the latest"));
    for (const char* target : {"/healthz", "/readyz"}) {
        const auto reply = http_get(health, target);
        EXPECT_EQ(reply.status, 503) << target;
        EXPECT_EQ(reply.body, "draining\n") << target;
    }
    // The same state as series, for alerts on a drain that does not end.
    auto series = parse_metrics(http_get(health, "/metrics").body);
    EXPECT_EQ(series["korvel_rooms_draining"], 1);
    EXPECT_EQ(series["korvel_rooms_ready"], 0);
    EXPECT_ANY_THROW(client());
    idle.send(R"({"type": "create"})");
    EXPECT_EQ(read_text(idle), SERVICE_UNAVAILABLE);
    idle.send(korvel::protocol::to_text(korvel::protocol::make_join(code)));
    EXPECT_EQ(read_text(idle), SERVICE_UNAVAILABLE);

    // A second of play, well inside the drain: every relay arrives, in order.
    for (int i = 0; i < 10; ++i) {
        relay_once_each_way(a, b, i);
        std::this_thread::sleep_for(100ms);
    }
    for (WsClient* c : {&a, &b, &idle, &waiting}) EXPECT_EQ(c->read_until_closed(), 1001);
    EXPECT_TRUE(logged("drain time over: 1 rooms still playing are closed"));
    EXPECT_EQ(server_->wait_exit(), 0);
    EXPECT_TRUE(server_->wait_for_last("stopped (sessions=0 rooms=0)"));
}

// The drain waits for rooms that play, not for connections: when the last room ends, whoever
// is left is told 1001 and the process exits, long before the drain time.
TEST_F(Lifecycle, TheLastRoomToEndEndsTheDrain) {
    start({"--drain-seconds", "600"});
    WsClient a = client(), b = client(), c = client(), d = client();
    pair_up(a, b);
    pair_up(c, d);
    server_->signal(SIGTERM);
    ASSERT_TRUE(logged("draining: 2 rooms playing"));

    a.send(R"({"type": "leave"})");
    EXPECT_EQ(read_type(b), "peer_left");
    // One room is still playing: the drain goes on, and b, now in no room, starts none.
    relay_once_each_way(c, d, 1);
    b.send(R"({"type": "create"})");
    EXPECT_EQ(read_text(b), SERVICE_UNAVAILABLE);
    relay_once_each_way(c, d, 2);

    d.drop();
    EXPECT_EQ(read_type(c), "peer_left");
    for (WsClient* w : {&a, &b, &c}) EXPECT_EQ(w->read_until_closed(), 1001);
    EXPECT_TRUE(logged("drain over: no room is playing"));
    EXPECT_EQ(server_->wait_exit(), 0);
}

// A second SIGTERM or a SIGINT does not wait for the drain; --drain-seconds 0 is the stop at
// once of old.
TEST_F(Lifecycle, ASecondSignalOrNoDrainTimeStopsAtOnce) {
    const struct {
        const char* name;
        const char* drain;
        std::vector<int> signals;
    } cases[] = {
        {"SIGTERM twice", "600", {SIGTERM, SIGTERM}},
        {"SIGTERM then SIGINT", "600", {SIGTERM, SIGINT}},
        {"--drain-seconds 0", "0", {SIGTERM}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start({"--drain-seconds", c.drain});
        WsClient a = client(), b = client();
        pair_up(a, b);
        for (std::size_t i = 0; i < c.signals.size(); ++i) {
            if (i > 0) {
                ASSERT_TRUE(logged("draining: 1 rooms playing"));
            }
            server_->signal(c.signals[i]);
        }
        EXPECT_EQ(a.read_until_closed(), 1001);
        EXPECT_EQ(b.read_until_closed(), 1001);
        EXPECT_EQ(server_->wait_exit(), 0);
        EXPECT_FALSE(logged("drain over", 0ms));
    }
}

// Idle connections on the metrics port: the health endpoints still answer at once (a newcomer
// takes the slot of the oldest idle one), and a stop closes them with the listener rather than
// waiting for their own deadline (2 s).
TEST_F(Lifecycle, IdleMetricsConnectionsNeitherStarveHealthNorHoldUpTheExit) {
    start({"--metrics", "127.0.0.1:0"});
    const std::uint16_t health = server_->metrics_port();
    std::vector<std::unique_ptr<SilentSocket>> idle;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 20; ++i) idle.push_back(std::make_unique<SilentSocket>(health, "127.0.0.2"));
        for (const char* target : {"/healthz", "/readyz", "/metrics"}) {
            EXPECT_EQ(http_get(health, target).status, 200) << target << " in round " << round;
        }
    }
    const SilentSocket last(health, "127.0.0.3");
    server_->signal(SIGTERM);
    // The exit comes well before the idle connection's own deadline would have closed it.
    EXPECT_EQ(server_->wait_exit(1500ms), 0);
}

TEST_F(Lifecycle, ReadinessFollowsTheRedisLinkWhileLivenessStays) {
    RedisServer redis;
    start({"--metrics", "127.0.0.1:0", "--redis", redis.url(), "--redis-liveness", "2"});
    const std::uint16_t health = server_->metrics_port();
    ASSERT_TRUE(logged("redis (events): connected"));
    ASSERT_TRUE(logged("redis (commands): connected"));
    // Each answer, and the series that say the same to Prometheus.
    const auto expect = [&](const char* target, int status, const std::string& body) {
        const auto reply = http_get(health, target);
        EXPECT_EQ(reply.status, status) << target;
        EXPECT_EQ(reply.body, body) << target;
        if (std::string(target) != "/readyz") return;
        auto series = parse_metrics(http_get(health, "/metrics").body);
        EXPECT_EQ(series["korvel_rooms_ready"], status == 200 ? 1 : 0);
        EXPECT_EQ(series["korvel_rooms_redis_connected"], status == 200 ? 1 : 0);
        EXPECT_EQ(series["korvel_rooms_draining"], 0);
    };
    expect("/readyz", 200, "ready\n");
    expect("/healthz", 200, "ok\n");

    redis.stop();
    ASSERT_TRUE(logged("connection lost"));
    expect("/readyz", 503, "redis unreachable\n");
    expect("/healthz", 200, "ok\n");

    redis.start();
    // Ready again once both connections are back (the link retries every 2 s at most).
    for (int i = 0; i < 200 && http_get(health, "/readyz").status != 200; ++i) std::this_thread::sleep_for(50ms);
    expect("/readyz", 200, "ready\n");
    server_->signal(SIGTERM);
    EXPECT_EQ(server_->wait_exit(), 0);
}

// A Unix datagram socket standing in for systemd's: what the server sends there, in order.
class NotifyListener {
public:
    explicit NotifyListener(const fs::path& path) : path_(path.string()) {
        fd_ = UniqueFd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        if (path_.size() >= sizeof a.sun_path) throw std::runtime_error("socket path too long");
        std::memcpy(a.sun_path, path_.c_str(), path_.size() + 1);
        if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
    }
    std::string env() const { return "NOTIFY_SOCKET=" + path_; }

    // The next datagram, or nothing after `timeout`.
    std::optional<std::string> next(std::chrono::milliseconds timeout = 10s) {
        pollfd p{fd_.get(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
        char buf[4096];
        const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
        if (n < 0) return std::nullopt;
        return std::string(buf, static_cast<std::size_t>(n));
    }
    // The next datagram that holds `part`, passing over the STATUS updates before it.
    std::optional<std::string> next_with(const std::string& part) {
        while (auto m = next()) {
            if (m->find(part) != std::string::npos) return m;
            if (!m->starts_with("STATUS=")) return m;  // anything else out of turn is a failure
        }
        return std::nullopt;
    }

private:
    std::string path_;
    UniqueFd fd_;
};

long long monotonic_usec_now() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

TEST_F(Lifecycle, SystemdHearsReadyReloadsStatusAndStopping) {
    TempDir dir("korvel-notify");
    NotifyListener systemd(dir.path() / "notify");
    start({"--drain-seconds", "600"}, {systemd.env()});
    EXPECT_EQ(systemd.next(), "READY=1\nSTATUS=0 rooms (0 started), 0 connections");

    WsClient a = client(), b = client();
    pair_up(a, b);
    EXPECT_EQ(systemd.next_with("1 rooms (1 started)"), "STATUS=1 rooms (1 started), 2 connections");

    server_->signal(SIGHUP);
    const auto reloading = systemd.next_with("RELOADING=1");
    ASSERT_TRUE(reloading);
    ASSERT_TRUE(reloading->starts_with("RELOADING=1\nMONOTONIC_USEC=")) << *reloading;
    const long long sent = std::stoll(reloading->substr(reloading->find('=', 12) + 1));
    EXPECT_LE(sent, monotonic_usec_now());
    EXPECT_GT(sent, monotonic_usec_now() - 60'000'000);
    EXPECT_EQ(systemd.next(), "READY=1\nSTATUS=1 rooms (1 started), 2 connections");

    server_->signal(SIGTERM);
    const auto stopping = systemd.next_with("STOPPING=1");
    ASSERT_TRUE(stopping);
    EXPECT_TRUE(stopping->starts_with("STOPPING=1\nSTATUS=draining: 1 rooms playing, 2 connections, ")) << *stopping;
    a.send(R"({"type": "leave"})");
    EXPECT_EQ(b.read_until_closed(), 1001);
    EXPECT_EQ(server_->wait_exit(), 0);
}

TEST_F(Lifecycle, VersionIsPrintedLoggedAndExported) {
    Child version({EXE, "--version"});
    EXPECT_EQ(version.wait_exit(), 0);
    ASSERT_EQ(version.lines().size(), 1u);
    const std::string line = version.lines()[0];
    const std::string prefix = std::string("korvel-rooms ") + KORVEL_VERSION + " (";
    ASSERT_TRUE(line.starts_with(prefix) && line.ends_with(")")) << line;
    const std::string revision = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    EXPECT_FALSE(revision.empty());

    start({"--metrics", "127.0.0.1:0"});
    EXPECT_EQ(server_->lines().at(0), line + " starting");
    const auto metrics = parse_metrics(http_get(server_->metrics_port(), "/metrics").body);
    const std::string series =
        "korvel_rooms_build_info{revision=\"" + revision + "\",version=\"" + KORVEL_VERSION + "\"}";
    ASSERT_TRUE(metrics.contains(series)) << series;
    EXPECT_EQ(metrics.at(series), 1);
    server_->signal(SIGTERM);
    EXPECT_EQ(server_->wait_exit(), 0);
}

// Each line's level: information, a refusal (a warning) and a failed reload (an error), seen
// as the journal sees them, as plain text elsewhere, and as JSON.
TEST_F(Lifecycle, LogLinesCarryTheirLevelWhereAskedFor) {
    const fs::path dir = test_pki().dir / "levels";
    fs::create_directories(dir);
    const fs::path cert = dir / "cert.pem";
    // The server's own standard output given as the journal's stream, or some other stream.
    const std::string as_journal = "export JOURNAL_STREAM=$(stat -L -c %d:%i /proc/$$/fd/1); exec";
    const std::string elsewhere = "export JOURNAL_STREAM=1:1; exec";
    const struct {
        const char* name;
        std::string shell;
        const char* format;
        std::vector<std::string> expected;  // the lines that must be there, as written
    } cases[] = {
        {"journal",
         as_journal,
         "text",
         {"<6>listening on 127.0.0.1:", "<4>connection refused from 127.0.0.1: per-address cap",
          "<3>certificate reload failed, keeping the current one: ", "<6>stopped (sessions=0 rooms=0)"}},
        {"not the journal",
         elsewhere,
         "text",
         {"listening on 127.0.0.1:", "connection refused from 127.0.0.1: per-address cap",
          "certificate reload failed, keeping the current one: ", "stopped (sessions=0 rooms=0)"}},
        {"json", elsewhere, "json", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::copy_file(test_pki().server_cert, cert, fs::copy_options::overwrite_existing);
        launch({.options = {"--max-connections-per-address", "1", "--log-format", c.format},
                .pair = {cert, test_pki().server_key, test_pki().ca_cert},
                .shell = c.shell});
        WsClient first = client();
        EXPECT_ANY_THROW(client());
        fs::remove(cert);
        server_->signal(SIGHUP);
        ASSERT_TRUE(logged("certificate reload failed"));
        first.close();
        ASSERT_TRUE(logged("closed by client"));
        server_->signal(SIGTERM);
        ASSERT_EQ(server_->wait_exit(), 0);

        const auto lines = server_->lines();
        for (const auto& want : c.expected) {
            EXPECT_NE(
                std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(want); }),
                lines.end())
                << want;
        }
        if (std::string(c.format) == "text") {
            const bool journal = c.name == std::string("journal");
            for (const auto& l : lines) EXPECT_EQ(l.starts_with("<"), journal) << l;
            continue;
        }
        std::map<std::string, std::string> level_of;  // the first words of the message → level
        for (const auto& l : lines) {
            const auto j = nlohmann::json::parse(l);
            ASSERT_EQ(j.size(), 3u) << l;
            EXPECT_EQ(j.at("time").get<std::string>().size(), 24u) << l;  // 2026-12-15T10:00:00.123Z
            const std::string message = j.at("message");
            level_of[message.substr(0, message.find(':'))] = j.at("level");
        }
        EXPECT_EQ(level_of["connection refused from 127.0.0.1"], "warning");
        EXPECT_EQ(level_of["certificate reload failed, keeping the current one"], "error");
        EXPECT_EQ(level_of["stopped (sessions=0 rooms=0)"], "info");
    }
}

}  // namespace
}  // namespace korvel::test
