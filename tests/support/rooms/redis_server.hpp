// A redis-server of the test's own on 127.0.0.1, for the room server's cluster tests: started
// on a free port without persistence (never the system's Redis), ended by its PID; and the
// test's own plain connection to it.
#pragma once

#include <hiredis/hiredis.h>

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/child.hpp"

namespace korvel::test {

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
    // What the running process (since its latest start) has written so far.
    std::vector<std::string> lines() { return process_ ? process_->lines() : std::vector<std::string>{}; }
    std::uint16_t port() const { return port_; }
    std::string url() const { return "redis://127.0.0.1:" + std::to_string(port_); }

private:
    std::uint16_t port_;
    std::string password_;
    std::string config_;
    std::unique_ptr<Child> process_;
};

// The test's own plain connection to Redis on 127.0.0.1, to look at it or to speak on a channel
// as an outsider would. Every reply is awaited ten seconds at the most.
class RedisClient {
public:
    // Throws when Redis cannot be reached.
    explicit RedisClient(std::uint16_t port);
    using Reply = std::unique_ptr<redisReply, void (*)(void*)>;
    // One command, its arguments sent as they are (binary safe); empty when no reply came.
    Reply run(const std::vector<std::string>& args);
    // The next message on a channel this connection subscribed to; throws when none comes.
    std::string next_message();

private:
    std::unique_ptr<redisContext, void (*)(redisContext*)> c_;
};

}  // namespace korvel::test
