// What other instances publish on a channel, read as outside input: each kind read into its
// struct and written back to the same text, or refused whole.
#include "rooms/core/channel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace {

using namespace korvel::rooms;

// What other instances publish: each kind read into its struct and written back to the same
// text, or refused whole.
TEST(ChannelMessages, ReadWriteOrRefused) {
    const std::string long_id(MAX_INSTANCE_ID, 'f');
    const std::vector<std::pair<std::string, ChannelMessage>> read = {
        {"join 0123abcd 7 KKKKKK", ChannelJoin{"0123abcd", 7, "KKKKKK"}},
        {"joined a 3 9 KKKKKK", ChannelJoined{"a", 3, 9, "KKKKKK"}},
        {"refused a 0 KKKKKK", ChannelRefused{"a", 0, "KKKKKK"}},
        {"relay a 3 4\n{\"x\": 1}\nmore", ChannelRelay{"a", 3, 4, "{\"x\": 1}\nmore"}},
        {"relay a 3 4\n", ChannelRelay{"a", 3, 4, ""}},
        {"left a 3 18446744073709551615", ChannelLeft{"a", 3, 18446744073709551615u}},
        {"left " + long_id + " 1 2", ChannelLeft{long_id, 1, 2}},
    };
    const auto same = [](const ChannelMessage& a, const ChannelMessage& b) {
        return std::visit(
            [&](const auto& x) {
                using M = std::decay_t<decltype(x)>;
                const auto* y = std::get_if<M>(&b);
                return y != nullptr && write_channel_message(x) == write_channel_message(*y);
            },
            a);
    };
    for (const auto& [text, expected] : read) {
        SCOPED_TRACE(text);
        const auto m = read_channel_message(text);
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->index(), expected.index());
        EXPECT_TRUE(same(*m, expected));
        EXPECT_EQ(std::visit([](const auto& x) { return write_channel_message(x); }, *m), text);
    }
    // Another kind's number of fields, an unknown kind, an empty field, ids that are not plain
    // 64-bit decimals, instance ids that could not be one (too long, upper case, key syntax), a
    // bad room code, a line break where none belongs, a payload too large to be a client's.
    const std::vector<std::string> refused = {
        "",
        "left a 3",
        "left a 3 4 5",
        "join a 1 0 KKKKKK",
        "joined a 1 KKKKKK",
        "refused a 0 1 KKKKKK",
        "relay a 3 4",
        "start a 3 4",
        "LEFT a 3 4",
        "left  3 4",
        "left a 3 4 ",
        "left a -3 4",
        "left a +3 4",
        "left a 03 4",
        "left a 3 0x4",
        "left a 3 18446744073709551616",
        "left a 3 4\r",
        "left a 3 4\n",
        "left f" + long_id + " 1 2",
        "left A 1 2",
        "left a* 1 2",
        "join a 1 kkkkkk",
        "join a 1 ../../x",
        "joined a 1 2 KKKKK",
        "relay a 3 4\n" + std::string(MAX_RELAY_PAYLOAD_BYTES + 1, '1'),
    };
    for (const auto& text : refused) EXPECT_FALSE(read_channel_message(text).has_value()) << text;
}

}  // namespace
