// The steps of a room as the lifecycle tests take them, on test clients: read a message, pair
// two clients in a started room, relay both ways and check the order.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "protocol/messages.hpp"
#include "ws_client.hpp"

namespace korvel::test {

inline std::string read_text(WsClient& c) {
    const auto text = c.read();
    if (!text) throw std::runtime_error("connection closed, code " + std::to_string(c.close_code()));
    return *text;
}

inline protocol::Json read_json(WsClient& c) { return protocol::Json::parse(read_text(c)); }

inline std::string read_type(WsClient& c) { return read_json(c).at("type").get<std::string>(); }

// A room created by `a` (its code returned), not joined.
inline std::string create_room(WsClient& a) {
    a.send(R"({"type": "create"})");
    const protocol::Json created = read_json(a);
    if (created.at("type") != "created") throw std::runtime_error("not created: " + created.dump());
    return created.at("code");
}

// A started room of `a` (creator) and `b` (joiner).
inline void pair_up(WsClient& a, WsClient& b) {
    const std::string code = create_room(a);
    b.send(protocol::to_text(protocol::make_join(code)));
    EXPECT_EQ(read_type(b), "joined");
    EXPECT_EQ(read_type(a), "peer_joined");
    EXPECT_EQ(read_type(a), "start");
    EXPECT_EQ(read_type(b), "start");
}

// One relay each way, tagged `i`; each side reads exactly the other's, so a lost or reordered
// relay shows.
inline void relay_once_each_way(WsClient& a, WsClient& b, int i) {
    a.send(protocol::to_text(protocol::make_relay(i, 1)));
    b.send(protocol::to_text(protocol::make_relay(i, 2)));
    EXPECT_EQ(read_text(b), protocol::to_text(protocol::make_relay(i, 1))) << i;
    EXPECT_EQ(read_text(a), protocol::to_text(protocol::make_relay(i, 2))) << i;
}

}  // namespace korvel::test
