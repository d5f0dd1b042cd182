// 10,000 room lives against the real korvel-rooms: create, join, then both clients cut their
// connections without a goodbye, several rooms at a time. Nothing may be left behind, and the
// server's memory must not grow with the number of rooms it has seen.
#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <thread>
#include <vector>

#include "protocol/messages.hpp"
#include "support/pki.hpp"
#include "support/proc.hpp"
#include "support/rooms/room_steps.hpp"
#include "support/rooms/rooms_server.hpp"
#include "support/tree.hpp"

namespace korvel::test {
namespace {

using korvel::protocol::Json;

constexpr int THREADS = 4;

// One room's life; false if anything went other than expected.
bool room_life(std::uint16_t port) {
    WsClient a(port, test_pki().ca_cert.string()), b(port, test_pki().ca_cert.string());
    a.send(R"({"type": "create"})");
    const auto created = a.read();
    if (!created) return false;
    const std::string code = Json::parse(*created).at("code");
    b.send(korvel::protocol::to_text(korvel::protocol::make_join(code)));
    bool ok =
        read_type(b) == "joined" && read_type(a) == "peer_joined" && read_type(a) == "start" && read_type(b) == "start";
    a.send(korvel::protocol::to_text(korvel::protocol::make_relay(1, 2)));
    ok = ok && read_type(b) == "relay";
    a.drop();
    ok = ok && read_type(b) == "peer_left";
    b.drop();
    return ok;
}

// `cycles` room lives spread over the threads; returns how many failed.
int run_cycles(std::uint16_t port, int cycles) {
    std::vector<std::thread> threads;
    std::vector<int> failed(THREADS, 0);
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int i = t; i < cycles; i += THREADS) {
                try {
                    if (!room_life(port)) ++failed[t];
                } catch (const std::exception&) {
                    ++failed[t];
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    int total = 0;
    for (int f : failed) total += f;
    return total;
}

TEST(RoomServerSoak, TenThousandRoomLivesLeaveNothingBehind) {
    // Several clients of one address come and go quickly: the per-address cap is not what is
    // tested here.
    RoomsServer server(KORVEL_ROOMS_EXE, {"--max-connections-per-address", "1000", "--max-new-connections-per-address", "0"});
    const auto port = server.port();
    EXPECT_EQ(run_cycles(port, 1000), 0);
    ASSERT_TRUE(server.wait_for_last("(sessions=0 rooms=0)"));
    const long early = resident_kib(server.pid());
    EXPECT_EQ(run_cycles(port, 9000), 0);
    ASSERT_TRUE(server.wait_for_last("(sessions=0 rooms=0)"));
    const long late = resident_kib(server.pid());
    std::cout << "resident memory after 1,000 rooms: " << early << " KiB, after 10,000: " << late << " KiB\n";
    EXPECT_LT(late - early, 4 * 1024);
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait_exit(), 0);
    EXPECT_TRUE(server.wait_for("stopped (sessions=0 rooms=0)"));
}

}  // namespace
}  // namespace korvel::test
