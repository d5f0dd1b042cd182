// The room server: TLS context, listener, sessions and the signal handling, on one I/O thread.
// Construction loads the certificate and binds the port, so that a bad start fails before
// run(); run() returns once SIGINT or SIGTERM (or stop()) has closed every connection.
#pragma once

#include "rooms/options.hpp"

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

class Server {
 public:
  using Log = std::function<void(const std::string&)>;

  Server(const Options& options, Log log);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  void run();
  // Safe from any thread: begins the same graceful stop as a signal.
  void stop();

  std::size_t session_count() const;
  std::size_t room_count() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvel::rooms
