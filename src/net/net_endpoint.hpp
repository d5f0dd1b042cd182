// The room server's address taken apart: the part of the network client that needs no
// network.
#pragma once

#include <optional>
#include <string>

namespace korvel {

struct Endpoint {
    std::string host;  // without brackets
    std::string port;
    bool is_ip = false;
    std::string host_header;  // as the WebSocket opening handshake sends it
};

// "wss://host[:port]", host possibly a bracketed IPv6 address; a trailing path is ignored.
// Anything else gives no endpoint and says why in `error`.
std::optional<Endpoint> parse_url(const std::string& url, std::string& error);

}  // namespace korvel
