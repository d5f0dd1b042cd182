// The room server's address taken apart, and the check of a binary frame's text: the parts
// of the network client that need no network.
#pragma once

#include <string>
#include <string_view>

namespace korvel {

struct Endpoint {
    std::string host;  // without brackets
    std::string port;
    bool is_ip = false;
    std::string host_header;  // as the WebSocket opening handshake sends it
};

// "wss://host[:port]", host possibly a bracketed IPv6 address; a trailing path is ignored.
// Throws std::runtime_error for anything else.
Endpoint parse_url(const std::string& url);

}  // namespace korvel
