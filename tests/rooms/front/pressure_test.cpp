// The real korvel-rooms under the pressures that must not cost innocent players their game: the
// server itself paused a moment, a client catching up after its link stalled, a shared queue
// budget filled by clients that stopped reading, one address opening connections as fast as it
// can. Each time the players who do nothing wrong keep playing with nothing lost, and the ones
// who abuse are the ones closed. Loopback only (127.0.0.x), bounded in count and time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <thread>
#include <vector>

#include "protocol/messages.hpp"
#include "support/child.hpp"
#include "support/pki.hpp"
#include "support/rooms/room_steps.hpp"
#include "support/rooms/rooms_fixture.hpp"
#include "support/tree.hpp"

namespace korvel::test {
namespace {

using korvel::protocol::Json;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

const std::string EXE = KORVEL_ROOMS_EXE;

std::string relay(int from, int n) { return korvel::protocol::to_text(korvel::protocol::make_relay(from, n)); }

// Every test's server has its metrics port.
class Pressure : public RoomsFixture {
protected:
    void start(std::vector<std::string> extra = {}) {
        extra.insert(extra.begin(), {"--metrics", "127.0.0.1:0"});
        RoomsFixture::start(extra);
    }
    WsClient hog(const std::string& from, int receive_buffer) { return client(from, {}, 10s, receive_buffer); }
    // Every connection the server closed, with its reason.
    std::vector<std::string> closings() {
        std::vector<std::string> out;
        for (const auto& l : server_->lines()) {
            if (l.find(" closed: ") != std::string::npos && l.find("closed by client") == std::string::npos) {
                out.push_back(l);
            }
        }
        return out;
    }

    void TearDown() override {
        RoomsFixture::TearDown();
        if (!server_) return;
        server_->signal(SIGCONT);  // in case a test stopped it and failed before thawing it
        EXPECT_EQ(server_->stop(30s), 0);
    }
};

// Rooms relaying at 30 a second each way while the whole server stops for 2.5 s (as a host
// under memory pressure or a VM migration would stop it): what the clients sent meanwhile
// arrives at once when it runs again, and is neither a flood nor a slow reader.
TEST_F(Pressure, AServerPausedForAMomentClosesNobodyAndLosesNothing) {
    start();
    constexpr int ROOMS = 5;
    std::vector<WsClient> clients;
    for (int i = 0; i < 2 * ROOMS; ++i) clients.push_back(client());
    for (int r = 0; r < ROOMS; ++r) pair_up(clients[2 * r], clients[2 * r + 1]);
    ASSERT_FALSE(HasFailure());

    // Nobody reads while the server is paused: what arrives waits in the kernel's buffers, a few
    // KiB per client, and is read in order afterwards.
    const auto begin = SteadyClock::now();
    bool stopped = false, thawed = false;
    int sent = 0;
    for (auto next = begin; next < begin + 6s; next += 33ms, ++sent) {
        std::this_thread::sleep_until(next);
        if (!stopped && next >= begin + 1s) {
            server_->signal(SIGSTOP);
            stopped = true;
        }
        if (!thawed && next >= begin + 3500ms) {
            server_->signal(SIGCONT);
            thawed = true;
        }
        for (int i = 0; i < 2 * ROOMS; ++i) clients[i].send(relay(i, sent));
    }
    ASSERT_TRUE(thawed);
    for (int i = 0; i < 2 * ROOMS; ++i) {
        const int peer = i ^ 1;
        for (int n = 0; n < sent; ++n) {
            const auto got = clients[i].read(30s);
            ASSERT_TRUE(got) << "client " << i << " closed after " << n << " of " << sent << ", code "
                             << clients[i].close_code();
            ASSERT_EQ(*got, relay(peer, n)) << "client " << i;
        }
    }
    EXPECT_EQ(closings(), std::vector<std::string>{});
    for (auto& c : clients) c.close();
}

// The per-connection rate allows a client to run ahead of it by a few seconds' worth: enough
// for one whose uplink stalled 3 s at 30 a second to send it all at once, never enough for one
// that keeps sending 300 a second.
TEST_F(Pressure, ACatchUpAfterAStallPassesTheRateAndAFloodDoesNot) {
    start();
    struct Step {
        int count;                        // messages
        std::chrono::milliseconds every;  // between two of them (0: all at once)
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
        bool closed;
    } cases[] = {
        {"30 a second, a 3 s stall, its backlog at once, then 30 a second again",
         {{30, 33ms}, {0, 3000ms}, {90, 0ms}, {30, 33ms}},
         false},
        {"300 a second for 2 s", {{600, 3ms}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WsClient a = client(), b = client();
        pair_up(a, b);
        ASSERT_FALSE(HasFailure());
        int sent = 0;
        bool send_failed = false;
        for (const Step& s : c.steps) {
            if (s.count == 0) std::this_thread::sleep_for(s.every);
            for (int i = 0; i < s.count && !send_failed; ++i) {
                try {
                    a.send(relay(1, sent));
                    ++sent;
                } catch (const std::exception&) {
                    send_failed = true;  // closed by the server: the rest cannot go out
                }
                if (s.every.count() > 0) std::this_thread::sleep_for(s.every);
            }
        }
        if (c.closed) {
            // 1008, or a cut once the close grace has passed while the flooder kept sending
            // and read nothing: the server's log says which limit it was.
            const int code = a.read_until_closed(30s);
            EXPECT_TRUE(code == 1008 || code == 0) << code;
            EXPECT_TRUE(server_->wait_for("closed: too many messages (1008)"));
            int relays = 0;
            for (;;) {
                const std::string type = read_type(b, 30s);
                if (type != "relay") {
                    EXPECT_EQ(type, "peer_left");
                    break;
                }
                ++relays;
            }
            EXPECT_LT(relays, 600);
            b.close();
        } else {
            for (int n = 0; n < sent; ++n) ASSERT_EQ(b.read(30s), relay(1, n)) << n;
            a.send(relay(2, 0));
            EXPECT_EQ(b.read(), relay(2, 0));
            a.close();
            b.close();
        }
    }
    EXPECT_TRUE(server_->wait_for_last("(sessions=0 rooms=0)"));
}

// Clients that stop reading, each under its own queue limits, fill the shared budget (1 MiB
// here, 1/128 of the default). A new room starts and relays beside them with nothing lost: the
// clients closed to make room are those that held the most for the longest, never one whose
// queue drains. KORVEL_BUDGET_RELAY_SECONDS sets how long the new room relays (default 5).
TEST_F(Pressure, AFullSharedBudgetShedsTheClientsHoldingItNotTheNewcomers) {
    constexpr double BUDGET = 1 << 20;
    // The hogs never answer a ping: the idle time-out is kept out of the way.
    start({"--max-total-queue-bytes", "1048576", "--idle-timeout", "300"});
    // Each hog with a small receive buffer of its own: the kernel holds little for it, so what
    // its partner sends piles up in the server. 28 of them share the budget at under 40 KiB and
    // 30 messages each, within their own limits (64 KiB, 64 messages).
    constexpr int HOGS = 28;
    std::vector<WsClient> senders, hogs;
    for (int i = 0; i < HOGS; ++i) {
        const std::string from = "127.0.0." + std::to_string(10 + i);
        senders.push_back(client(from));
        hogs.push_back(hog(from, 4096));
        pair_up(senders.back(), hogs.back());
        ASSERT_FALSE(HasFailure());
    }
    const auto padded = [](std::size_t pad) {
        return R"({"type": "relay", "payload": {"kind": "pos", "pad": ")" + std::string(pad, 'p') + "\"}}";
    };
    const auto queued = [&] { return metrics()["korvel_rooms_queued_bytes"]; };
    // Relays of 1.4 KiB round after round up to 48 KiB short of the budget (a round is 28 of
    // them), then of 300 bytes one by one up to 1 KiB short, then of about 60 up to 64 bytes
    // short: as full as hogs hold it, about 33 messages each. What starts the next room (a
    // "joined", a "peer_joined" and two "start", over 100 bytes) cannot fit beside them.
    int sent = 0;
    const struct {
        std::string text;
        double short_of;
        int per_pause;
    } fills[] = {{padded(1400), 48 * 1024, HOGS}, {padded(300), 1024, 1}, {padded(5), 64, 1}};
    for (const auto& f : fills) {
        for (int i = 0; i < 4000 && queued() < BUDGET - f.short_of;) {
            for (int k = 0; k < f.per_pause; ++k, ++i) senders[sent++ % HOGS].send(f.text);
            // Under the rate, and time for the server to have queued it before it is counted.
            std::this_thread::sleep_for(f.per_pause == HOGS ? 20ms : 5ms);
        }
    }
    const double filled = queued();
    std::cout << "hogs hold " << filled << " bytes of the " << BUDGET << " budget" << std::endl;
    ASSERT_GT(filled, BUDGET - 48 * 1024) << "the hogs did not fill the budget";
    ASSERT_EQ(metrics()["korvel_rooms_queue_overflows_total"], 0) << "nobody closed while the hogs fill it";
    std::this_thread::sleep_for(1500ms);  // held for a while: they are hogs now

    // The newcomers: their room starts (two messages back to back to each, the second queued
    // behind the first) and relays both ways at 30 a second, every relay checked in order.
    WsClient a = client(), b = client();
    pair_up(a, b);
    ASSERT_FALSE(HasFailure());
    const char* env = std::getenv("KORVEL_BUDGET_RELAY_SECONDS");
    const int seconds = env ? std::clamp(std::atoi(env), 1, 120) : 5;
    int relays = 0;
    for (; relays < 30 * seconds; ++relays) {
        a.send(relay(1, relays));
        b.send(relay(2, relays));
        ASSERT_EQ(b.read(30s), relay(1, relays));
        ASSERT_EQ(a.read(30s), relay(2, relays));
        std::this_thread::sleep_for(33ms);
    }
    std::cout << relays << " relays each way in the new room" << std::endl;

    // The ones closed were hogs, each one's partner told. (A hog hears no close code: it reads
    // nothing, so the goodbye waits behind what fills its window until the socket is cut.)
    int shed = 0;
    for (int i = 0; i < HOGS; ++i) {
        std::optional<std::string> told;
        try {
            told = senders[i].read(100ms);
        } catch (const Timeout&) {
            continue;
        }
        ASSERT_TRUE(told);
        EXPECT_EQ(Json::parse(*told).at("type"), "peer_left");
        ++shed;
    }
    std::cout << shed << " hogs closed" << std::endl;
    EXPECT_GE(shed, 1);
    EXPECT_EQ(metrics()["korvel_rooms_queue_overflows_total"], shed);
    for (const auto& line : closings()) {
        EXPECT_NE(line.find("slow reader, shared queue budget full (1008)"), std::string::npos) << line;
    }
    a.close();
    b.close();
    for (auto& s : senders) s.drop();
    for (auto& h : hogs) h.drop();
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// One address opening TLS connections as fast as it can is refused before TLS once past its
// rate (30 per 10 s by default), while a real room relays beside it; the room's relay times
// with and without the flood are printed, not asserted (a shared machine makes them noisy).
TEST_F(Pressure, OneAddressOpeningConnectionsFastIsRefusedBeforeTls) {
    start();
    WsClient a = client(), b = client();
    pair_up(a, b);
    ASSERT_FALSE(HasFailure());
    // One-way relay times, a to b, at 30 a second for `span`.
    int n = 0;
    const auto relay_for = [&](std::chrono::milliseconds span) {
        std::vector<double> ms;
        const auto until = SteadyClock::now() + span;
        while (SteadyClock::now() < until) {
            const auto sent = SteadyClock::now();
            a.send(relay(1, n));
            EXPECT_EQ(b.read(30s), relay(1, n));
            ms.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - sent).count());
            b.send(relay(2, n));
            EXPECT_EQ(a.read(30s), relay(2, n));
            ++n;
            std::this_thread::sleep_for(33ms);
        }
        return ms;
    };
    const auto quiet = relay_for(3s);

    // The flooder: full connections (TLS and upgrade) from 127.0.0.2, each dropped at once, at
    // most 3,000 of them or 4 s.
    std::atomic<int> opened{0}, refused{0};
    const auto flood_began = SteadyClock::now();
    std::thread flood([&] {
        const auto until = SteadyClock::now() + 4s;
        for (int i = 0; i < 3000 && SteadyClock::now() < until; ++i) {
            try {
                client("127.0.0.2").drop();
                ++opened;
            } catch (const std::exception&) {
                ++refused;
            }
        }
    });
    struct Joiner {
        std::thread& t;
        ~Joiner() {
            if (t.joinable()) t.join();
        }
    } joiner{flood};
    const auto loud = relay_for(3s);
    flood.join();
    const double flood_seconds = std::chrono::duration<double>(SteadyClock::now() - flood_began).count();

    std::cout << "relay a to b, p99: " << percentile(quiet, 0.99) << " ms quiet, " << percentile(loud, 0.99)
              << " ms during the flood (median " << percentile(quiet, 0.5) << " and " << percentile(loud, 0.5)
              << " ms); the flooder opened " << opened << " and was refused " << refused << " in " << flood_seconds
              << " s" << std::endl;
    EXPECT_GT(refused, 0);
    // 30 at once, then 3 a second.
    EXPECT_LE(opened, 30 + static_cast<int>(3 * flood_seconds) + 1);
    // Refused before TLS: no handshake was begun for them, none failed.
    for (int i = 0; i < 100 && metrics()["korvel_rooms_connections_refused_total{reason=\"new_rate\"}"] < refused; ++i) {
        std::this_thread::sleep_for(50ms);
    }
    const auto m = metrics();
    EXPECT_EQ(m.at("korvel_rooms_connections_refused_total{reason=\"new_rate\"}"), refused);
    EXPECT_EQ(m.at("korvel_rooms_handshake_failures_total"), 0);
    EXPECT_TRUE(server_->wait_for("connection refused from 127.0.0.2: new connections per address"));
    // Another address is not held to what this one did.
    WsClient c = client("127.0.0.3");
    c.close();
    a.close();
    b.close();
}

}  // namespace
}  // namespace korvel::test
