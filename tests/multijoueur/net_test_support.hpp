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
    std::string wait_for_line(const std::string& needle,
                              std::chrono::milliseconds timeout = std::chrono::seconds(20));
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

// Polls until `done` holds for the messages gathered so far or the timeout passes.
std::vector<Message> gather(NetClient& client, const std::function<bool(const std::vector<Message>&)>& done,
                            std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Gathers until a message of this type has arrived.
std::vector<Message> gather_until_type(NetClient& client, const std::string& type,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(20));
std::vector<std::string> types_of(const std::vector<Message>& messages);

}  // namespace korvel::test
