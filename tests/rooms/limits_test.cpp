// Connection caps, address keys and the log writer, without a server.
#include "rooms/core/limits.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "rooms/core/log.hpp"
#include "rooms/core/send_queue.hpp"

namespace {

using namespace korvel::rooms;

// The queue in front of one connection's writes: counted in messages and bytes, oldest first,
// and the message being written stays where it is while the queue grows behind it.
TEST(SendQueue, KeepsOrderCountsBytesAndHoldsTheFrontInPlace) {
    SendQueue q;
    q.push("first message, longer than a short string's inline storage");
    const std::string& front = q.front();
    const char* const bytes = front.data();
    std::size_t total = front.size();
    for (int i = 0; i < 100; ++i) {
        const std::string m = "message " + std::to_string(i);
        q.push(m);
        total += m.size();
    }
    EXPECT_EQ(q.size(), 101u);
    EXPECT_EQ(q.bytes(), total);
    EXPECT_EQ(q.front().data(), bytes) << "the ring grew under the message being written";
    q.pop();
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(q.front(), "message " + std::to_string(i));
        q.pop();
    }
    // On a close, all but the message being written go.
    q.truncate(1);
    EXPECT_EQ(q.size(), 1u);
    EXPECT_EQ(q.front(), "message 50");
    EXPECT_EQ(q.bytes(), std::string("message 50").size());
    q.pop();
    EXPECT_TRUE(q.empty());
    EXPECT_EQ(q.bytes(), 0u);
    // Used again after draining, with a message far larger than the ones before.
    q.push(std::string(100'000, 'x'));
    q.push("small");
    EXPECT_EQ(q.bytes(), 100'005u);
    q.pop();
    EXPECT_EQ(q.front(), "small");
}

TEST(AddressKey, IPv4AloneIPv6ByItsSlash64) {
    const struct {
        const char* address;
        const char* key;
    } cases[] = {
        {"203.0.113.7", "203.0.113.7"},
        {"::ffff:203.0.113.7", "203.0.113.7"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "0:0:0:0::/64"},
    };
    for (const auto& c : cases) EXPECT_EQ(address_key(boost::asio::ip::make_address(c.address)), c.key) << c.address;
}

TEST(ConnectionLimits, PerAddressAndTotalCapsGiveBackOnRelease) {
    ConnectionLimits limits(2, 3);
    std::vector<ConnectionLimits::Slot> held(3);
    EXPECT_EQ(limits.admit("a", held[0]), ConnectionLimits::Refusal::none);
    EXPECT_EQ(limits.admit("a", held[1]), ConnectionLimits::Refusal::none);
    ConnectionLimits::Slot refused;
    EXPECT_EQ(limits.admit("a", refused), ConnectionLimits::Refusal::per_address);
    EXPECT_EQ(limits.admit("b", held[2]), ConnectionLimits::Refusal::none);
    EXPECT_EQ(limits.admit("c", refused), ConnectionLimits::Refusal::total);
    EXPECT_EQ(limits.open(), 3u);
    held[0] = ConnectionLimits::Slot();  // a connection from "a" ends
    EXPECT_EQ(limits.open(), 2u);
    EXPECT_EQ(limits.from("a"), 1u);
    EXPECT_EQ(limits.admit("c", refused), ConnectionLimits::Refusal::none);
    ConnectionLimits::Slot moved = std::move(refused);  // moving keeps one place, not two
    EXPECT_EQ(limits.open(), 3u);
    held.clear();
    moved = ConnectionLimits::Slot();
    EXPECT_EQ(limits.open(), 0u);
    EXPECT_EQ(limits.from("a"), 0u);
}

// Behind a proxy: counted in all at accept, against the client once the proxy names it.
TEST(ConnectionLimits, AClientBehindAProxyIsCappedByItsOwnAddress) {
    ConnectionLimits limits(2, 4);
    std::vector<ConnectionLimits::Slot> held(4);
    for (auto& slot : held) EXPECT_EQ(limits.admit_unknown(slot), ConnectionLimits::Refusal::none);
    ConnectionLimits::Slot refused;
    EXPECT_EQ(limits.admit_unknown(refused), ConnectionLimits::Refusal::total);
    EXPECT_EQ(limits.assign("a", held[0]), ConnectionLimits::Refusal::none);
    EXPECT_EQ(limits.assign("a", held[1]), ConnectionLimits::Refusal::none);
    EXPECT_EQ(limits.assign("a", held[2]), ConnectionLimits::Refusal::per_address);
    EXPECT_EQ(limits.assign("b", held[3]), ConnectionLimits::Refusal::none);
    EXPECT_EQ(limits.from("a"), 2u);
    EXPECT_EQ(limits.open(), 4u);
    held[2] = ConnectionLimits::Slot();  // the refused one goes: its place in all comes back
    EXPECT_EQ(limits.open(), 3u);
    EXPECT_EQ(limits.from("a"), 2u);
    held[0] = ConnectionLimits::Slot();
    EXPECT_EQ(limits.from("a"), 1u);
    EXPECT_EQ(limits.admit("a", held[0]), ConnectionLimits::Refusal::none);  // both kinds share the caps
    EXPECT_EQ(limits.admit("a", refused), ConnectionLimits::Refusal::per_address);
    held.clear();
    EXPECT_EQ(limits.open(), 0u);
    EXPECT_EQ(limits.from("a"), 0u);
    EXPECT_EQ(limits.from("b"), 0u);
}

// New connections per key: the whole allowance at once, then a steady refill; keys apart; a
// key whose allowance is whole again is forgotten; 0 limits nothing.
TEST(ArrivalRate, AllowanceAtOnceThenTheRateAndKeysApart) {
    using namespace std::chrono_literals;
    const auto t0 = ArrivalRate::Clock::time_point{} + 1h;
    ArrivalRate rate(30, 10s);
    int admitted = 0;
    for (int i = 0; i < 100; ++i) admitted += rate.admit("203.0.113.7", t0) ? 1 : 0;
    EXPECT_EQ(admitted, 30);
    EXPECT_TRUE(rate.admit("198.51.100.1", t0)) << "another address has its own allowance";
    // 3 a second come back: 2 s later, 6 more.
    admitted = 0;
    for (int i = 0; i < 100; ++i) admitted += rate.admit("203.0.113.7", t0 + 2s) ? 1 : 0;
    EXPECT_EQ(admitted, 6);
    // Refused attempts do not count: waiting is enough to come back.
    EXPECT_TRUE(rate.admit("203.0.113.7", t0 + 2s + 400ms));
    EXPECT_EQ(rate.keys(), 2u);
    rate.forget_idle(t0 + 5s);
    EXPECT_EQ(rate.keys(), 1u) << "198.51.100.1 is whole again, 203.0.113.7 is not";
    rate.forget_idle(t0 + 30s);
    EXPECT_EQ(rate.keys(), 0u);
    ArrivalRate none(0, 10s);
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(none.admit("203.0.113.7", t0));
    EXPECT_EQ(none.keys(), 0u);
}

TEST(AsyncLog, ASlowOutputCostsLinesNotTime) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string received;
    std::thread reader;
    {
        AsyncLog log(fds[1], 16);
        // Nobody reads the pipe yet: once it is full the writer waits, the buffer fills, and the
        // rest is dropped. Every write() still returns at once, or this loop would never end.
        const std::string line(1000, 'x');
        for (int i = 0; i < 2000; ++i) log.write(line);
        EXPECT_GT(log.dropped(), 1000u);
        reader = std::thread([&] {
            char buf[65536];
            ssize_t n;
            while ((n = ::read(fds[0], buf, sizeof buf)) > 0) received.append(buf, static_cast<std::size_t>(n));
        });
    }  // what is buffered is written before the log goes
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    // The count of dropped lines is reported once the output takes lines again.
    EXPECT_NE(received.find(" lines dropped, standard output too slow\n"), std::string::npos);
    EXPECT_TRUE(received.starts_with(std::string(1000, 'x') + "\n"));
}

}  // namespace
