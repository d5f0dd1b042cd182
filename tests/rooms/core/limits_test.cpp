// Connection caps and address keys, without a server.
#include "rooms/core/limits.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace korvel::rooms;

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

}  // namespace
