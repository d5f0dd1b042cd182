// Arbitrary messages from a few sessions and from other instances through the room registry,
// and every message the registry writes checked for being JSON that reads back to what was
// meant.
//
// Input: records of [op][length][length bytes]. The op's low two bits pick one of four
// sessions; bits 2-4 say what happens: 0 the bytes arrive as a message, 1 the session
// (re)connects, 2 it disconnects, 4 the bytes arrive on this instance's Redis channel, 5 the
// instance the bytes name is gone, anything else: the clock moves on by `length` minutes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "protocol/json_text.hpp"
#include "protocol/messages.hpp"
#include "rooms/core/channel.hpp"
#include "rooms/core/registry.hpp"

namespace {

using namespace korvel::rooms;

void check(bool ok) {
    if (!ok) std::abort();
}

void check_out(const std::vector<Outgoing>& out, const Rooms& rooms) {
    for (const auto& o : out) {
        // A message for another instance goes to the remote peer that a channel message named,
        // from one of ours; anything else goes to one of ours.
        check(o.instance.empty() ? o.to >= 1 && o.to <= 4 : o.from >= 1 && o.from <= 4);
        // A relay for another instance carries the payload alone, any JSON value; every other
        // message is an object.
        const bool payload = !o.instance.empty() && o.kind == RemoteKind::relay;
        const std::string_view travels = payload ? o.payload() : std::string_view(*o.text);
        const auto value = korvel::protocol::Json::parse(travels, nullptr, false);
        check(!value.is_discarded() && (payload || value.is_object()));
        check(korvel::protocol::to_text(value) == travels);
    }
    check(rooms.room_count() <= rooms.session_count());
}

// A message from another instance, taken to the registry as the cluster takes it. The cluster
// also checks "joined" and "refused" against the joins it waits for; here they reach the
// registry whatever they name, which it must bear as well. Whatever the reader accepts is
// written back to the same text.
void from_channel(Rooms& rooms, std::string_view text) {
    const auto read = read_channel_message(text);
    if (!read) return;
    std::vector<Outgoing> out;
    std::visit(
        [&](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            check(is_instance_id(m.instance));
            check(write_channel_message(m) == text);
            if constexpr (std::is_same_v<M, ChannelJoin>) {
                check(is_room_code(m.code));
                (void)rooms.join_from_remote(std::string(m.code), {std::string(m.instance), m.from}, out);
            } else if constexpr (std::is_same_v<M, ChannelJoined>) {
                bool ok = false;
                out = rooms.joined_remote(m.to, std::string(m.code), {std::string(m.instance), m.from}, ok);
                check(ok == rooms.connected(m.to));
            } else if constexpr (std::is_same_v<M, ChannelRefused>) {
                out = rooms.refuse_join(m.to);
            } else if constexpr (std::is_same_v<M, ChannelRelay>) {
                out = rooms.remote_relay(m.to, {std::string(m.instance), m.from}, m.payload);
                // Whatever the payload held, the player gets a relay.
                for (const auto& o : out) {
                    check(korvel::protocol::read_received_text(*o.text).type == korvel::protocol::MessageType::relay);
                }
            } else {
                out = rooms.remote_left(m.to, {std::string(m.instance), m.from});
            }
        },
        *read);
    check_out(out, rooms);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A few codes drawn in turn, so that collisions with live rooms happen (at most three other
    // rooms can be live when one is created, so a free code always exists).
    static const char* const CODES[] = {"AAAAAA", "AAAAAA", "BBBBBB", "CCCCCC", "DDDDDD", "EEEEEE"};
    std::size_t next_code = 0;
    Rooms rooms(
        RegistryConfig{3, std::chrono::minutes(10), true, 64}, [](const std::string&) {},
        [&] { return std::string(CODES[next_code++ % 6]); });
    for (SessionId id = 1; id <= 4; ++id) rooms.connect(id, id <= 2 ? "10.0.0.1" : "10.0.0.2");
    Clock::time_point now{};

    std::size_t i = 0;
    while (i + 2 <= size) {
        const std::uint8_t op = data[i];
        const std::size_t len = std::min<std::size_t>(data[i + 1], size - i - 2);
        const std::string_view text(reinterpret_cast<const char*>(data + i + 2), len);
        i += 2 + len;
        const SessionId id = (op & 3u) + 1;
        switch ((op >> 2) & 7u) {
            case 0: {
                check_out(rooms.handle(id, text, now), rooms);
                // The writer: whatever the reader accepts is written back as JSON that reads the same.
                const auto value = korvel::protocol::Json::parse(text, nullptr, false);
                if (!value.is_discarded()) {
                    const auto again = korvel::protocol::Json::parse(korvel::protocol::to_text(value), nullptr, false);
                    check(again == value);
                }
                (void)korvel::protocol::read_received_text(text);
                break;
            }
            case 1: rooms.connect(id, "10.0.0.3"); break;
            case 2: check_out(rooms.disconnect(id), rooms); break;
            case 4: from_channel(rooms, text); break;
            case 5: check_out(rooms.instance_gone(std::string(text)), rooms); break;
            default: now += std::chrono::minutes(len); break;
        }
    }
    for (SessionId id = 1; id <= 4; ++id) check_out(rooms.disconnect(id), rooms);
    check(rooms.room_count() == 0 && rooms.session_count() == 0);
    return 0;
}
