// Waiting on a network client's incoming messages, in the game's network tests and the network
// path's benchmark.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "net/net_client.hpp"

namespace korvel::test {

using protocol::MessageType;
using protocol::Received;

// Polls until `done` holds for the messages gathered so far or the timeout passes.
std::vector<Received> gather(NetClient& client, const std::function<bool(const std::vector<Received>&)>& done,
                             std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Gathers until a message of this type has arrived.
std::vector<Received> gather_until_type(NetClient& client, MessageType type,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(20));
// "created", "net_closed"... for each message, to compare whole sequences.
std::vector<std::string> types_of(const std::vector<Received>& messages);

}  // namespace korvel::test
