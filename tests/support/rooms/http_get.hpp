// Reading a room server's metrics port from outside, as Prometheus or a load balancer's health
// check would: one plain HTTP GET, and the Prometheus text form read into numbers.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace korvel::test {

// One plain HTTP/1.1 GET on 127.0.0.1; returns the status and the body. Bounded at ten
// seconds; a failure throws.
struct HttpReply {
    int status = 0;
    std::string body;
};
HttpReply http_get(std::uint16_t port, const std::string& target);

// "name{labels}" → value, from the Prometheus text format.
std::map<std::string, double> parse_metrics(const std::string& text);

}  // namespace korvel::test
