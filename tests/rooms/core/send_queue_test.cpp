// The queue in front of one connection's writes.
#include "rooms/core/send_queue.hpp"

#include <gtest/gtest.h>

#include <string>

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
}  // namespace
