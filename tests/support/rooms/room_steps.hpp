// The steps of a room as the room server's tests take them, on test clients: read a message
// (a closed connection throws, with its close code), pair two clients in a started room, relay
// both ways and check that every relay arrives once and in order.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "protocol/messages.hpp"
#include "support/rooms/ws_client.hpp"

namespace korvel::test {

inline std::string read_text(WsClient& c, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto text = c.read(timeout);
    if (!text) throw std::runtime_error("connection closed, code " + std::to_string(c.close_code()));
    return *text;
}

inline protocol::Json read_json(WsClient& c, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return protocol::Json::parse(read_text(c, timeout));
}

inline std::string read_type(WsClient& c, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return read_json(c, timeout).at("type").get<std::string>();
}

// A room created by `a` (its code returned), not joined.
inline std::string create_room(WsClient& a) {
    a.send(R"({"type": "create"})");
    const protocol::Json created = read_json(a);
    if (created.at("type") != "created") throw std::runtime_error("not created: " + created.dump());
    return created.at("code");
}

// A started room of `a` (creator) and `b` (joiner); returns its code.
inline std::string pair_up(WsClient& a, WsClient& b) {
    const std::string code = create_room(a);
    b.send(protocol::to_text(protocol::make_join(code)));
    const protocol::Json joined = read_json(b);
    EXPECT_EQ(joined.at("type"), "joined");
    EXPECT_EQ(joined.value("code", ""), code);
    EXPECT_EQ(read_type(a), "peer_joined");
    EXPECT_EQ(read_type(a), "start");
    EXPECT_EQ(read_type(b), "start");
    return code;
}

// One relay each way, tagged `i`; each side reads exactly the other's, so a lost or reordered
// relay shows.
inline void relay_once_each_way(WsClient& a, WsClient& b, int i) {
    a.send(protocol::to_text(protocol::make_relay(i, 1)));
    b.send(protocol::to_text(protocol::make_relay(i, 2)));
    EXPECT_EQ(read_text(b), protocol::to_text(protocol::make_relay(i, 1))) << i;
    EXPECT_EQ(read_text(a), protocol::to_text(protocol::make_relay(i, 2))) << i;
}

// `n` relays each way, all sent before any is read: `a`'s tagged `tag`, `b`'s `-tag`; each
// arrives once and in order.
inline void relay_both_ways(WsClient& a, WsClient& b, int n, int tag) {
    for (int i = 0; i < n; ++i) a.send(protocol::to_text(protocol::make_relay(tag, i)));
    for (int i = 0; i < n; ++i) b.send(protocol::to_text(protocol::make_relay(-tag, i)));
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(read_text(b), protocol::to_text(protocol::make_relay(tag, i))) << i;
        EXPECT_EQ(read_text(a), protocol::to_text(protocol::make_relay(-tag, i))) << i;
    }
}

}  // namespace korvel::test
