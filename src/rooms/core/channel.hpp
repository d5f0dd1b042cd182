// The messages that room server instances send one another on their Redis channels (see
// rooms/cluster.hpp): one line of space-separated fields, then the body for a relay.
//   <op> <instance> <from> <to> [<code>]\n[<body>]
// Whatever arrives on a channel came over the network, so it is read here, apart from the
// cluster's Redis plumbing, where the fuzzer can reach it.
#pragma once

#include "rooms/core/registry.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

namespace korvel::rooms {

// Instance ids are 16 hex digits; a longer one did not come from an instance.
inline constexpr std::size_t MAX_INSTANCE_ID = 64;

// A channel message taken apart. The views point into the text it was read from.
struct ChannelMessage {
    std::string_view op;
    std::string_view instance;  // the sender's instance: never empty, at most MAX_INSTANCE_ID
    SessionId from = 0;
    SessionId to = 0;
    std::string_view code;                 // empty when the line has four fields
    std::optional<std::string_view> body;  // what follows the first line break, if there is one
};

// Reads one channel message; nullopt for a first line of fewer than four or more than five
// fields, an empty or overlong instance, or ids that are not decimal numbers of 64 bits. What
// the op, the code and the body mean is left to the caller.
std::optional<ChannelMessage> read_channel_message(std::string_view message);

}  // namespace korvel::rooms
