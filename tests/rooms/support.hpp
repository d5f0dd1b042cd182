// Test support for the room server: a throw-away CA with a server certificate for
// localhost/127.0.0.1 made with the openssl command, the real korvel-rooms (and redis-server,
// haproxy) run as child processes whose log is followed line by line, and bounded waits on
// that log. Every child is ended by its own PID.
#pragma once

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvel::test {

// Files made once per test program, removed at exit.
struct TestPki {
    std::filesystem::path dir;
    std::filesystem::path ca_cert;
    std::filesystem::path server_cert;
    std::filesystem::path server_key;
    std::filesystem::path other_key;  // a key that matches no certificate
};
const TestPki& test_pki();
// Another certificate for localhost/127.0.0.1 from the same CA, with its own key and subject
// ("/CN=localhost/O=...").
void issue_server_cert(const std::filesystem::path& cert, const std::filesystem::path& key, const std::string& subject);

// One plain HTTP/1.1 GET on 127.0.0.1; returns the status and the body.
struct HttpReply {
    int status = 0;
    std::string body;
};
HttpReply http_get(std::uint16_t port, const std::string& target);

// "name{labels}" → value, from the Prometheus text format.
std::map<std::string, double> parse_metrics(const std::string& text);

// A TCP connection from `from` (127.0.0.x) that never starts TLS.
class SilentSocket {
public:
    SilentSocket(std::uint16_t port, const char* from);
    ~SilentSocket();
    SilentSocket(const SilentSocket&) = delete;
    SilentSocket& operator=(const SilentSocket&) = delete;
    // True once the server has closed it (end of file or reset); false if it is still open
    // after ten seconds.
    bool closed_by_server();

private:
    int fd_;
};

// The resident memory of a process, in KiB, from /proc.
long resident_kib(int pid);

class ServerProcess {
public:
    // Starts `exe` with `args`; its standard output is collected, its standard error inherited.
    ServerProcess(const std::string& exe, const std::vector<std::string>& args);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // The first log line (from `from` on) for which `match` holds; nothing after `timeout`.
    std::optional<std::string> wait_for_line(const std::function<bool(const std::string&)>& match,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                             std::size_t from = 0);
    std::optional<std::string> wait_for(const std::string& part,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return wait_for_line([&](const std::string& l) { return l.find(part) != std::string::npos; }, timeout);
    }
    // Waits until the newest line holds `part`.
    bool wait_for_last(const std::string& part, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::vector<std::string> lines();
    // The port from the "listening on" line (the tests start the server with --port 0).
    std::uint16_t port();
    // The port from the "metrics on" line.
    std::uint16_t metrics_port();
    int pid() const { return pid_; }

    void signal(int sig);
    // Exit status once the process has ended, or nothing after `timeout`.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    int pid_ = -1;
    int out_fd_ = -1;
    std::optional<int> status_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool eof_ = false;
};

// A port that was free a moment ago on 127.0.0.1, below the range the kernel gives outgoing
// connections, so that no test's client socket takes it before the process it is meant for.
std::uint16_t free_port();
// Polls until something accepts TCP connections on 127.0.0.1:port, at most `timeout`.
bool wait_port_open(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A redis-server of the test's own on 127.0.0.1, without persistence: never the system one.
// stop() and start() keep the port, so clients can find it again.
class RedisServer {
public:
    explicit RedisServer(std::string password = {});
    void start();
    // Ends the process by its PID with `sig` and waits for it.
    void stop(int sig = SIGTERM);
    std::uint16_t port() const { return port_; }
    std::string url() const { return "redis://127.0.0.1:" + std::to_string(port_); }

private:
    std::uint16_t port_;
    std::string password_;
    std::unique_ptr<ServerProcess> process_;
};

}  // namespace korvel::test
