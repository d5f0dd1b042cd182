// The messages that room server instances send one another on their Redis channels (see
// rooms/cluster/cluster.hpp). Each kind is a small struct with one writer and one reader. A
// message is one line of fields separated by single spaces, the kind's word first and the
// sender's instance second; a relay carries its payload, and nothing else, after the line:
//   join <instance> <from> <code>             player <from> of <instance> asks for room <code>
//   joined <instance> <from> <to> <code>      the home paired its creator <from> with player <to>
//   refused <instance> <to> <code>            the home turned player <to> away
//   relay <instance> <from> <to>\n<payload>   the JSON payload of a relay from <from> to <to>
//   left <instance> <from> <to>               <from> left its room with <to>
// Whatever arrives on a channel came over the network, so it is read here, apart from the
// cluster's Redis plumbing, where the fuzzer reaches it. A relay's payload is only ever
// delivered inside a relay that the receiving instance builds itself, so no published text can
// become another message type for a player.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "rooms/core/registry.hpp"

namespace korvel::rooms {

// Instance ids are 16 lower-case hex digits; this many is the most a reader takes.
inline constexpr std::size_t MAX_INSTANCE_ID = 64;
// A relay's payload is a client's message (at most 64 KiB) less its envelope, written again by
// its instance; anything larger did not come from an instance.
inline constexpr std::size_t MAX_RELAY_PAYLOAD_BYTES = 128 * 1024;

// 1 to MAX_INSTANCE_ID characters of 0-9 and a-f: what may become part of a key or a channel.
bool is_instance_id(std::string_view id);

// The views point into the text the message was read from (or that it will be written from).
struct ChannelJoin {
    std::string_view instance;
    SessionId from = 0;
    std::string_view code;
};
struct ChannelJoined {
    std::string_view instance;
    SessionId from = 0;
    SessionId to = 0;
    std::string_view code;
};
struct ChannelRefused {
    std::string_view instance;
    SessionId to = 0;
    std::string_view code;
};
struct ChannelRelay {
    std::string_view instance;
    SessionId from = 0;
    SessionId to = 0;
    std::string_view payload;
};
struct ChannelLeft {
    std::string_view instance;
    SessionId from = 0;
    SessionId to = 0;
};

using ChannelMessage = std::variant<ChannelJoin, ChannelJoined, ChannelRefused, ChannelRelay, ChannelLeft>;

// Nothing unless the text is exactly one of the forms above: a known kind with its number of
// fields, an instance id, session ids in plain 64-bit decimal, a room code where one is due,
// and a line break after the fields of a relay alone (its payload at most
// MAX_RELAY_PAYLOAD_BYTES; what the payload holds is checked where the relay is rebuilt).
std::optional<ChannelMessage> read_channel_message(std::string_view text);

// The writers take what this instance knows to be well formed: its own id, room codes it
// checked, payloads its registry wrote.
std::string write_channel_message(const ChannelJoin& m);
std::string write_channel_message(const ChannelJoined& m);
std::string write_channel_message(const ChannelRefused& m);
std::string write_channel_message(const ChannelRelay& m);
std::string write_channel_message(const ChannelLeft& m);

}  // namespace korvel::rooms
