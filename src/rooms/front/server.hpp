// The room server: TLS context, listener, sessions and the signal handling, on one I/O thread.
// Construction loads the certificate and binds the ports, so that a bad start fails before
// run(); run() returns once SIGINT or SIGTERM (or stop()) has closed every connection. SIGHUP
// (or reload()) loads the certificate and key again for new connections.
#pragma once

#include "rooms/core/registry.hpp"
#include "rooms/front/metrics.hpp"
#include "rooms/front/options.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace korvel::rooms {

// A failure to start; `exit_status` is what main returns (2: certificate or key unusable).
struct StartError : std::runtime_error {
    StartError(const std::string& what, int status) : std::runtime_error(what), exit_status(status) {}
    int exit_status;
};

// What the program around the server may plug in.
struct ServerHooks {
    // Where room codes come from (tests put a failing one here).
    Rooms::CodeSource codes = random_room_code;
    // Log lines the writer had to drop so far, for the metrics.
    std::function<std::uint64_t()> log_lines_dropped;
};

class Server {
public:
    using Log = std::function<void(const std::string&)>;
    using Hooks = ServerHooks;

    Server(const Options& options, Log log, Hooks hooks = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const;
    void run();
    // Safe from any thread: begins the same graceful stop as a signal.
    void stop();
    // Safe from any thread: the same certificate reload as SIGHUP.
    void reload();

    // Where other modules register their own metrics (before run()).
    Metrics& metrics();
    std::size_t session_count() const;
    std::size_t room_count() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvel::rooms
