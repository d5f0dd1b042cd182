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

}  // namespace korvel::rooms
