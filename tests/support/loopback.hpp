// Sockets on the loopback for the network tests: ports for the servers they start, a client
// that never speaks and a listener that never answers. 127.0.0.2 and up act as other hosts.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "support/unique_fd.hpp"

namespace korvel::test {

// A port that was free a moment ago on 127.0.0.1, below the range the kernel gives outgoing
// connections, so that no test's client socket takes it before the process it is meant for.
// Nothing listens there: connecting to it is refused.
std::uint16_t free_port();
// Polls until something accepts TCP connections on 127.0.0.1:port, at most `timeout`.
bool wait_port_open(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A TCP connection from `from` (127.0.0.x) to 127.0.0.1:port that never sends a byte.
class SilentSocket {
public:
    SilentSocket(std::uint16_t port, const char* from);
    // True once the server has closed it (end of file or reset); false if it is still open
    // after ten seconds.
    bool closed_by_server();

private:
    UniqueFd fd_;
};

// A listening socket on 127.0.0.1 that never accepts: connections to it complete at the TCP
// level and then hear nothing. Closed when destroyed.
class SilentListener {
public:
    // On a port of the kernel's choosing, or on `port` (from free_port(), for a test that later
    // hands the port to a real server).
    SilentListener();
    explicit SilentListener(std::uint16_t port);
    std::uint16_t port() const { return port_; }
    std::string url() const { return "wss://127.0.0.1:" + std::to_string(port_); }

private:
    UniqueFd fd_;
    std::uint16_t port_ = 0;
};

}  // namespace korvel::test
