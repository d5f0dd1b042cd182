// The room server: TLS context, listener, sessions and the signal handling, on one I/O thread.
// Construction loads the certificate and binds the ports, so that a bad start fails before
// run(). SIGTERM (or drain()) drains: the listener closes, "create" and "join" are refused,
// the rooms that are playing go on until the last one ends or --drain-seconds passes; then, as
// at once on SIGINT, a second SIGTERM or stop(), every connection is closed with 1001 and run()
// returns. SIGHUP (or reload()) loads the certificate and key again for new connections.
// systemd hears of each step when it listens (NOTIFY_SOCKET).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "rooms/core/registry.hpp"
#include "rooms/front/metrics.hpp"
#include "rooms/front/options.hpp"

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
    using Log = Logger;  // lines with their level (a function of the text alone also fits)
    using Hooks = ServerHooks;

    Server(const Options& options, Log log, Hooks hooks = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const;
    void run();
    // Safe from any thread: the same drain as SIGTERM.
    void drain();
    // Safe from any thread: the same stop at once as SIGINT.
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
