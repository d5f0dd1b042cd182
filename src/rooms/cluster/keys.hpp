// The names of what the instances keep in Redis and the channels they talk on (see cluster.hpp).
// Every one starts with "korvel:", so that a Redis ACL can keep the instances' user to them.
#pragma once

#include <string>
#include <string_view>

namespace korvel::rooms {

// korvel:<kind>:<name>, as korvel:room:K7Q2ZD or korvel:to:<instance>.
inline std::string redis_key(std::string_view kind, std::string_view name) {
    std::string k("korvel:");
    k.append(kind).append(":").append(name);
    return k;
}

// The address range an address key belongs to: an IPv4 /24 or an IPv6 /48 (an address key is
// an IPv4 address or an IPv6 /64, see address_key). One who holds a whole range could make a
// lockout key for each of its addresses; the range's own count caps that (see cluster.cpp).
// A key of any other form is its own range.
inline std::string address_range(std::string_view key) {
    if (key.find(':') == std::string_view::npos) {
        const auto dot = key.rfind('.');
        if (dot == std::string_view::npos) return std::string(key);
        return std::string(key.substr(0, dot)) + ".0/24";
    }
    std::size_t at = 0;
    for (int group = 0; group < 3; ++group) {
        at = key.find(':', at);
        if (at == std::string_view::npos) return std::string(key);
        ++at;
    }
    return std::string(key.substr(0, at)) + ":/48";
}

}  // namespace korvel::rooms
