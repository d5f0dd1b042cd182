// What Redis Sentinel tells us, read as outside input. A Sentinel's answer decides where the
// instances connect next, so an address is taken only when it is plainly an address: a host of
// letters, digits, dots, colons, dashes and underscores (an IPv4 or IPv6 address or a host name)
// and a port from 1 to 65535. Anything else is ignored, never half-used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct redisReply;

namespace korvel::rooms {

// A Redis server or a Sentinel: where to connect.
struct RedisAddress {
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const RedisAddress&) const = default;
};

std::string to_string(const RedisAddress& a);

// A host and a port as a Sentinel writes them, each as its own string.
std::optional<RedisAddress> read_address(std::string_view host, std::string_view port);

// "HOST:PORT[,HOST:PORT...]" of the command line ("[::1]:26379" for IPv6); empty and `error`
// set when any part is not an address.
std::vector<RedisAddress> parse_sentinel_list(std::string_view text, std::string& error);

// The answer to SENTINEL get-master-addr-by-name: an array of two strings, host and port. A nil
// (the Sentinel does not know that name) or anything else: nothing.
std::optional<RedisAddress> read_master_address(const redisReply* r);

// The answer to ROLE is an array whose first element says "master", "slave" or "sentinel".
bool says_master(const redisReply* r);

// A "+switch-master" message, "NAME OLDHOST OLDPORT NEWHOST NEWPORT": the new address when it
// is about the master `name`.
std::optional<RedisAddress> read_switch_master(std::string_view message, std::string_view name);

}  // namespace korvel::rooms
