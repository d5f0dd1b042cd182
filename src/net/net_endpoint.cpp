#include "net/net_endpoint.hpp"

#include <arpa/inet.h>

#include <string>

namespace korvel {

std::optional<Endpoint> parse_url(const std::string& url, std::string& error) {
    const std::string scheme = "wss://";
    if (url.rfind(scheme, 0) != 0) {
        error = "adresse non prise en charge: " + url;
        return std::nullopt;
    }
    // Set before parsing so that every later early return carries it; only success clears it.
    error = "adresse invalide: " + url;
    std::string rest = url.substr(scheme.size());
    if (auto slash = rest.find('/'); slash != std::string::npos) rest.resize(slash);
    Endpoint ep;
    ep.port = "443";
    // Bracketed form: "[::1]:8443" gives host "::1" and port "8443".
    if (!rest.empty() && rest.front() == '[') {
        auto close = rest.find(']');
        if (close == std::string::npos) return std::nullopt;
        ep.host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') return std::nullopt;
            ep.port = rest.substr(close + 2);
        }
    } else if (auto colon = rest.rfind(':'); colon != std::string::npos) {
        // Splits at the last colon: "example.org:8080" gives port "8080".
        ep.host = rest.substr(0, colon);
        ep.port = rest.substr(colon + 1);
    } else {
        ep.host = rest;
    }
    // At most five digits, so the conversion below cannot fail.
    if (ep.host.empty() || ep.port.empty() || ep.port.size() > 5 ||
        ep.port.find_first_not_of("0123456789") != std::string::npos || std::stoul(ep.port) > 65535)
        return std::nullopt;
    unsigned char buf[16];
    const bool v6 = inet_pton(AF_INET6, ep.host.c_str(), buf) == 1;
    ep.is_ip = v6 || inet_pton(AF_INET, ep.host.c_str(), buf) == 1;
    const std::string shown = v6 ? "[" + ep.host + "]" : ep.host;
    ep.host_header = ep.port == "443" ? shown : shown + ":" + ep.port;
    error.clear();
    return ep;
}

}  // namespace korvel
