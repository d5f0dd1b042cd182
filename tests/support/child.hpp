// A program the tests run beside them (korvel-rooms, redis-server, haproxy, a node script,
// openssl through a script): its standard output is collected line by line on a thread of its
// own, so the child never blocks on a full pipe, and the tests wait on those lines with a bound.
// The child is reached through a pidfd: a signal can only ever reach this child, never a
// process that took its PID after it was reaped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/unique_fd.hpp"

namespace korvel::test {

class Child {
public:
    // Starts argv[0] (searched in PATH when it holds no slash) with this process's environment
    // plus `env_extra` ("NAME=value"). Its standard error is this process's.
    explicit Child(const std::vector<std::string>& argv, const std::vector<std::string>& env_extra = {});
    // Kills the child if it still runs and reaps it.
    virtual ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The first line from index `from` on for which `match` holds; nothing once the output has
    // ended without one or after `timeout`. Lines are kept: every search can start over.
    std::optional<std::string> wait_for_line(const std::function<bool(const std::string&)>& match,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                             std::size_t from = 0);
    // The first line that holds `part`.
    std::optional<std::string> wait_for(const std::string& part,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until the newest line holds `part`.
    bool wait_for_last(const std::string& part, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::vector<std::string> lines();

    // Reading in order: the line after the last one next_line() or next_line_with() returned.
    std::optional<std::string> next_line(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The next line (in that order) that holds `part`; the lines before it are passed over.
    std::optional<std::string> next_line_with(const std::string& part,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // The port of the first "listening on ...:PORT" line (servers started on port 0); throws if
    // none comes.
    std::uint16_t port();
    // The same for the "metrics on ...:PORT" line.
    std::uint16_t metrics_port();

    int pid() const { return pid_; }
    void signal(int sig);
    // The exit status (128 + signal number when a signal ended it), or nothing if the child
    // still runs after `timeout`.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // SIGTERM, then wait_exit().
    std::optional<int> stop(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    void read_output();
    std::uint16_t port_of(const std::string& part);

    int pid_ = -1;
    UniqueFd pidfd_;
    UniqueFd out_;
    std::optional<int> status_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::size_t next_ = 0;  // next_line()'s place in lines_
    bool eof_ = false;
};

}  // namespace korvel::test
