// Redis failovers under two real korvel-rooms instances that find Redis through Redis Sentinel:
// a master and its replica (real redis-servers) and three Sentinels (redis-server --sentinel,
// each on a writable copy of its configuration), all on 127.0.0.1 and ended by their PIDs.
// Rooms relay at 30 messages a second through the failovers, half of them across the
// instances. Scaled for CI: 20 rooms (see KORVEL_FAILOVER_ROOMS below).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/messages.hpp"
#include "support/loopback.hpp"
#include "support/pki.hpp"
#include "support/rooms/redis_server.hpp"
#include "support/rooms/room_steps.hpp"
#include "support/rooms/rooms_server.hpp"
#include "support/temp_dir.hpp"
#include "support/tree.hpp"

namespace korvel::test {
namespace {

using korvel::protocol::Json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string EXE = KORVEL_ROOMS_EXE;
constexpr const char* MASTER_NAME = "korvel";

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// A master, its replica and three Sentinels that watch them, as the packaged example has it
// but with a one-second down-after time.
class SentinelSetup {
public:
    SentinelSetup() {
        const std::uint16_t master_port = free_port();
        // Replication writes its snapshot to the working folder: the test's own.
        // The replica starts its copy at once rather than after the five seconds a master
        // waits by default for other replicas to share a diskless transfer.
        const std::string dir = "dir " + dir_.path().string() + "\nrepl-diskless-sync-delay 0\n";
        dir_.write("master.conf", dir);
        dir_.write("replica.conf", dir + "replicaof 127.0.0.1 " + std::to_string(master_port) + "\n");
        redis_.push_back(std::make_unique<RedisServer>(master_port, dir_ / "master.conf"));
        redis_.push_back(std::make_unique<RedisServer>(free_port(), dir_ / "replica.conf"));
        for (int i = 0; i < 3; ++i) {
            const std::uint16_t port = free_port();
            const std::string conf = "sentinel-" + std::to_string(i) + ".conf";
            dir_.write(conf, "port " + std::to_string(port) + "\nbind 127.0.0.1\ndir " + dir_.path().string() +
                                 "\nsentinel monitor " + MASTER_NAME + " 127.0.0.1 " + std::to_string(master_port) +
                                 " 2\nsentinel down-after-milliseconds " + MASTER_NAME +
                                 " 1000\nsentinel failover-timeout " + MASTER_NAME + " 5000\n");
            sentinels_.push_back(
                std::make_unique<Child>(std::vector<std::string>{"/usr/bin/redis-server", dir_ / conf, "--sentinel"}));
            ports_.push_back(port);
        }
        // Ready once each Sentinel knows the replica and the two other Sentinels (a failover
        // needs a majority of them).
        for (auto& s : sentinels_) {
            if (!s->wait_for("+slave slave", 20s)) throw std::runtime_error("a Sentinel found no replica");
            for (int seen = 0; seen < 2;) {
                const auto line = s->next_line_with("+sentinel sentinel", 20s);
                if (!line) throw std::runtime_error("the Sentinels did not find each other");
                ++seen;
            }
        }
    }

    std::string sentinel_list() const {
        std::string list;
        for (const auto p : ports_) list += (list.empty() ? "" : ",") + std::string("127.0.0.1:") + std::to_string(p);
        return list;
    }
    RedisServer& redis(int i) { return *redis_[i]; }
    // True once Redis `i` is a replica whose copy of its master is complete and whose link to
    // it is up: only such a replica is one the Sentinels can promote.
    bool wait_in_sync(int i, std::chrono::milliseconds timeout) {
        const auto end = Clock::now() + timeout;
        while (Clock::now() < end) {
            try {
                RedisClient c(redis_[i]->port());
                const auto info = c.run({"INFO", "replication"});
                if (info && info->type == REDIS_REPLY_STRING &&
                    std::string(info->str, info->len).find("master_link_status:up") != std::string::npos)
                    return true;
            } catch (const std::exception&) {
                // not listening yet
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // What the Sentinels said, for a failover that did not come: their log is the only
    // account of why (no quorum, no replica good enough, a vote split).
    void print_sentinel_logs() {
        for (std::size_t i = 0; i < sentinels_.size(); ++i) {
            for (const auto& l : sentinels_[i]->lines()) std::fprintf(stderr, "sentinel %zu: %s\n", i, l.c_str());
        }
        for (std::size_t i = 0; i < redis_.size(); ++i) {
            for (const auto& l : redis_[i]->lines()) std::fprintf(stderr, "redis %zu: %s\n", i, l.c_str());
        }
    }
    // SIGSTOP and SIGCONT: a Sentinel that is connected and answers nothing.
    void signal_sentinel(int i, int sig) { sentinels_[i]->signal(sig); }
    // Where the Sentinels' output stands now: a later wait looks only at what comes after.
    std::vector<std::size_t> marks() {
        std::vector<std::size_t> m;
        for (auto& s : sentinels_) m.push_back(s->lines().size());
        return m;
    }
    // The moment the first Sentinel says `event` after `marks` (nothing within `timeout`).
    std::optional<Clock::time_point> wait_event(const std::string& event, const std::vector<std::size_t>& marks,
                                                std::chrono::milliseconds timeout = 30s) {
        const auto end = Clock::now() + timeout;
        while (Clock::now() < end) {
            for (std::size_t i = 0; i < sentinels_.size(); ++i) {
                const auto found = sentinels_[i]->wait_for_line(
                    [&](const std::string& l) { return l.find(event) != std::string::npos; }, 20ms, marks[i]);
                if (found) return Clock::now();
            }
        }
        return std::nullopt;
    }

private:
    TempDir dir_{"korvel-sentinel"};
    std::vector<std::unique_ptr<RedisServer>> redis_;
    std::vector<std::unique_ptr<Child>> sentinels_;
    std::vector<std::uint16_t> ports_;
};

// `before`: Sentinels listed first that do not work, which the instance must pass over.
std::unique_ptr<RoomsServer> instance(const SentinelSetup& s, const std::string& before = "") {
    std::vector<std::string> options = {"--redis-sentinel", before + s.sentinel_list(), "--redis-master", MASTER_NAME,
                                        "--metrics", "127.0.0.1:0"};
    // every test client comes from 127.0.0.1, hundreds at once
    for (const auto& o : open_limits()) options.push_back(o);
    auto p = std::make_unique<RoomsServer>(EXE, options);
    try {
        p->wait_for_redis(20s);
    } catch (const std::exception&) {
        for (const auto& l : p->lines()) std::fprintf(stderr, "%s\n", l.c_str());
        throw;
    }
    return p;
}

WsClient client(std::uint16_t port) { return WsClient(port, test_pki().ca_cert.string()); }

std::string relay_text(int i) { return korvel::protocol::to_text(korvel::protocol::make_relay(i, -i)); }

// Creates on `a`'s instance and joins from `b`'s; false (nothing left half-made that matters)
// when either is refused.
bool try_pair(WsClient& a, WsClient& b) {
    a.send(R"({"type": "create"})");
    const Json created = read_json(a);
    if (created.at("type") != "created") return false;
    b.send(korvel::protocol::to_text(korvel::protocol::make_join(created.at("code").get<std::string>())));
    if (read_json(b).at("type") != "joined") {
        a.send(R"({"type": "leave"})");
        return false;
    }
    return read_json(a).at("type") == "peer_joined" && read_json(a).at("type") == "start" &&
           read_json(b).at("type") == "start";
}

// A new room across the instances, tried until it works: the moment it did.
std::optional<Clock::time_point> pair_across(std::uint16_t one, std::uint16_t two, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    WsClient a = client(one), b = client(two);
    while (Clock::now() < end) {
        if (try_pair(a, b)) return Clock::now();
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

// One player's side of a relaying room.
struct Side {
    WsClient ws;
    int sent = 0;
    int received = 0;
    int next = 0;  // the next relay number expected from the other side
    int out_of_order = 0;
    bool told = false;  // heard "peer_left"
    bool closed = false;
    bool left = false;  // sent "leave"
    std::vector<std::string> unexpected;

    explicit Side(WsClient c) : ws(std::move(c)) {}

    bool sending() const { return !told && !closed && !left; }

    // Whatever has arrived, without waiting longer than `wait` for the first.
    void drain(std::chrono::milliseconds wait = 1ms) {
        while (!closed) {
            std::optional<std::string> text;
            try {
                text = ws.read(wait);
            } catch (const Timeout&) {
                return;
            }
            wait = 1ms;
            if (!text) {
                closed = true;
                return;
            }
            const Json m = Json::parse(*text);
            const std::string type = m.at("type");
            if (type == "relay") {
                const int x = m.at("payload").at("x");
                if (x < next) ++out_of_order;
                next = std::max(next, x + 1);
                ++received;
            } else if (type == "peer_left") {
                told = true;
            } else {
                unexpected.push_back(type);
            }
        }
    }
};

struct Room {
    Room(WsClient creator, WsClient joiner, bool is_across)
        : a(std::move(creator)), b(std::move(joiner)), across(is_across) {}
    Side a;
    Side b;
    bool across = false;
    std::atomic<bool> leave{false};  // b leaves at the next tick
    std::string error;
};

// 30 relays a second from each side until `stop`, then every relay sent waited for (or
// "peer_left"), a few seconds at most.
void drive(Room& r, const std::atomic<bool>& stop) {
    try {
        auto tick = Clock::now();
        while (!stop) {
            tick += 33ms;
            std::this_thread::sleep_until(tick);
            if (r.leave && !r.b.left) {
                r.b.ws.send(R"({"type": "leave"})");
                r.b.left = true;
            }
            for (Side* s : {&r.a, &r.b}) {
                if (s->sending()) s->ws.send(relay_text(s->sent++));
            }
            r.a.drain();
            r.b.drain();
        }
        const auto end = Clock::now() + 5s;
        const auto settled = [](const Side& me, const Side& other) {
            return me.told || me.closed || me.left || me.next >= other.sent;
        };
        while (Clock::now() < end && !(settled(r.a, r.b) && settled(r.b, r.a))) {
            r.a.drain(20ms);
            r.b.drain(20ms);
        }
    } catch (const std::exception& e) {
        r.error = e.what();
    }
}

// Lost relays of one direction: those sent that never came.
int lost(const Side& from, const Side& to) { return from.sent - to.received; }

TEST(Failover, RoomsFollowTheMasterThroughSentinelFailovers) {
    SentinelSetup setup;
    auto one = instance(setup);
    // The second instance also lists a Sentinel that accepts and never answers and one that
    // refuses connections, before the real ones.
    SilentListener silent;
    auto two = instance(setup, "127.0.0.1:" + std::to_string(silent.port()) +
                                   ",127.0.0.1:" + std::to_string(free_port()) + ",");
    const std::uint16_t port_one = one->port(), port_two = two->port();

    // Half the rooms within one instance (as many on each), half across (created on either
    // side): 20 in CI; KORVEL_FAILOVER_ROOMS=100 gives the full size, by hand.
    const char* asked = std::getenv("KORVEL_FAILOVER_ROOMS");
    const int room_count = asked != nullptr ? std::clamp(std::atoi(asked), 4, 200) : 20;
    std::vector<std::unique_ptr<Room>> rooms;
    for (int i = 0; i < room_count; ++i) {
        const bool across = i % 2 == 1;
        const std::uint16_t home = i % 4 < 2 ? port_one : port_two;
        const std::uint16_t other = !across ? home : (home == port_one ? port_two : port_one);
        auto r = std::make_unique<Room>(client(home), client(other), across);
        ASSERT_TRUE(try_pair(r->a.ws, r->b.ws)) << "room " << i;
        rooms.push_back(std::move(r));
    }
    // Two rooms across whose joiner leaves just as Redis goes: the "left" is lost with it.
    std::vector<Room*> leavers = {rooms[1].get(), rooms[3].get()};

    std::atomic<bool> stop{false};
    std::vector<std::thread> drivers;
    // A failed ASSERT returns from here: the drivers are stopped and joined on every way out,
    // so that a failure reports itself instead of ending the process with running threads.
    struct Joiner {
        std::atomic<bool>& stop;
        std::vector<std::thread>& threads;
        ~Joiner() {
            stop = true;
            for (auto& t : threads) {
                if (t.joinable()) t.join();
            }
        }
    } joiner{stop, drivers};
    for (auto& r : rooms) drivers.emplace_back(drive, std::ref(*r), std::cref(stop));
    std::this_thread::sleep_for(1s);

    // The master dies; a Sentinel promotes the replica. The first real Sentinel is frozen
    // meanwhile: the instances must go on to the next when it does not answer (two of three
    // still make a majority).
    setup.signal_sentinel(0, SIGSTOP);
    auto marks = setup.marks();
    const auto killed = Clock::now();
    setup.redis(0).stop(SIGKILL);
    for (Room* r : leavers) r->leave = true;
    const auto promoted = setup.wait_event("+switch-master", marks);
    ASSERT_TRUE(promoted) << "no Sentinel promoted the replica";
    const auto across = pair_across(port_one, port_two, 10s);
    ASSERT_TRUE(across) << "no room across the instances after the failover";
    std::printf("[ figures ] master killed -> promoted %.0f ms -> first room across the instances %.0f ms\n",
                ms_between(killed, *promoted), ms_between(*promoted, *across));
    EXPECT_LE(ms_between(*promoted, *across), 3000.0);
    setup.signal_sentinel(0, SIGCONT);

    // The old master comes back; the Sentinels make it a replica of the new one.
    marks = setup.marks();
    setup.redis(0).start();
    ASSERT_TRUE(setup.wait_event("+convert-to-slave", marks)) << "the old master was not made a replica";
    EXPECT_TRUE(pair_across(port_two, port_one, 10s)) << "no room across the instances with the old master back";
    ASSERT_TRUE(setup.wait_in_sync(0, 30s)) << "the old master never caught up as a replica";
    std::this_thread::sleep_for(2s);

    // And the new master dies in turn: back to the first.
    marks = setup.marks();
    const auto killed_again = Clock::now();
    setup.redis(1).stop(SIGKILL);
    // A second failover soon after the first may need more than one election: a Sentinel whose
    // vote split waits twice the failover time-out (10 s here) before it tries again.
    const auto promoted_again = setup.wait_event("+switch-master", marks, 60s);
    if (!promoted_again) setup.print_sentinel_logs();
    ASSERT_TRUE(promoted_again) << "no Sentinel promoted the old master back";
    const auto across_again = pair_across(port_two, port_one, 10s);
    ASSERT_TRUE(across_again);
    std::printf("[ figures ] second failover: killed -> promoted %.0f ms -> first room across %.0f ms\n",
                ms_between(killed_again, *promoted_again), ms_between(*promoted_again, *across_again));
    EXPECT_LE(ms_between(*promoted_again, *across_again), 3000.0);

    std::this_thread::sleep_for(3s);  // relays after the failovers
    stop = true;
    for (auto& t : drivers) t.join();
    drivers.clear();

    int told = 0, kept = 0, lost_across = 0;
    for (std::size_t i = 0; i < rooms.size(); ++i) {
        Room& r = *rooms[i];
        SCOPED_TRACE("room " + std::to_string(i) + (r.across ? " across" : " within one instance"));
        EXPECT_EQ(r.error, "");
        EXPECT_FALSE(r.a.closed || r.b.closed);
        EXPECT_TRUE(r.a.unexpected.empty() && r.b.unexpected.empty());
        EXPECT_EQ(r.a.out_of_order + r.b.out_of_order, 0);
        if (r.b.left) {
            // Its partner is not left in a room with a player who is gone.
            EXPECT_TRUE(r.a.told);
            continue;
        }
        if (!r.across) {
            EXPECT_FALSE(r.a.told || r.b.told);
            EXPECT_EQ(lost(r.a, r.b), 0);
            EXPECT_EQ(lost(r.b, r.a), 0);
            continue;
        }
        // Either both are told, or the room plays on: its last relays both ways came.
        EXPECT_EQ(r.a.told, r.b.told);
        if (r.a.told) {
            ++told;
            continue;
        }
        ++kept;
        EXPECT_EQ(r.b.next, r.a.sent);
        EXPECT_EQ(r.a.next, r.b.sent);
        lost_across += lost(r.a, r.b) + lost(r.b, r.a);
    }
    std::printf(
        "[ figures ] rooms across: %d kept playing, %d told peer_left; %.1f relays lost per room kept "
        "(two failovers, both directions)\n",
        kept, told, kept > 0 ? static_cast<double>(lost_across) / kept : 0.0);
    for (auto* p : {one.get(), two.get()}) {
        bool followed = false;
        for (const auto& l : p->lines()) followed = followed || l.find("is now at") != std::string::npos;
        EXPECT_TRUE(followed) << "an instance did not hear the Sentinels' switch";
    }
}

}  // namespace
}  // namespace korvel::test
