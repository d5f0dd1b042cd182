// Helpers of the network tests: child processes whose output is read line by line, the
// test certificates, and waiting on a client's incoming messages.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "multijoueur/net_client.hpp"

namespace korvel::test {

// A child process with its standard output read through a pipe; killed when destroyed.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv, const std::vector<std::string>& env_extra = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The next line of output, or "" once the timeout has passed or the output ended.
    std::string read_line(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Reads lines until one contains `needle`; returns it ("" on timeout).
    std::string wait_for_line(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Sends SIGTERM and waits; returns the exit status (or 128 + signal).
    int stop();
    int pid() const { return pid_; }

private:
    int pid_ = -1;
    int out_fd_ = -1;
    std::string pending_;
};

// The folder with ca.pem, good/other/self/expired .pem and .key (made once per process),
// and the process set to trust that CA alone.
const std::string& test_certs();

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

// Threads of this process by the name the network code gives them ("korvel-net").
int threads_named(const std::string& name);
// This process's established TCP connections to `port` on the loopback (IPv4 or IPv6).
int connections_to(int port);
// A listening socket on 127.0.0.1 that never accepts: connections to it complete at the TCP
// level and then hear nothing. Closed when destroyed.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; }
    std::string url() const { return "wss://127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
};
// A port on 127.0.0.1 that was free a moment ago: connecting to it is refused.
int refused_port();

}  // namespace korvel::test
