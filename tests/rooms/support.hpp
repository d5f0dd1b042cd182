// What only the room server's tests need beside the shared test support: the metrics port
// read over plain HTTP, and a redis-server of the test's own.
#pragma once

#include <csignal>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "support/child.hpp"

namespace korvel::test {

// One plain HTTP/1.1 GET on 127.0.0.1; returns the status and the body.
struct HttpReply {
    int status = 0;
    std::string body;
};
HttpReply http_get(std::uint16_t port, const std::string& target);

// "name{labels}" → value, from the Prometheus text format.
std::map<std::string, double> parse_metrics(const std::string& text);

// A redis-server of the test's own on 127.0.0.1, without persistence: never the system one.
// stop() and start() keep the port, so clients can find it again.
class RedisServer {
public:
    explicit RedisServer(std::string password = {});
    // On a port the test chose, with `config` (a configuration file) read first when not empty.
    RedisServer(std::uint16_t port, std::string config);
    void start();
    // Ends the process by its PID with `sig` and waits for it.
    void stop(int sig = SIGTERM);
    // Sends `sig` and does not wait (SIGSTOP and SIGCONT freeze and thaw it).
    void signal(int sig);
    std::uint16_t port() const { return port_; }
    std::string url() const { return "redis://127.0.0.1:" + std::to_string(port_); }

private:
    std::uint16_t port_;
    std::string password_;
    std::string config_;
    std::unique_ptr<Child> process_;
};

}  // namespace korvel::test
