// A small synchronous TLS WebSocket client for the room server's tests. It verifies the
// server's certificate against the test CA and the host name "localhost". Every wait is
// bounded: a read that gets nothing in time throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvel::test {

struct Timeout : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class WsClient {
public:
    // `from`: the local address to connect from (127.0.0.2 and up act as other hosts); "::1"
    // connects over IPv6, to the server's ::1.
    // `before_tls`: bytes sent on the bare connection first (a PROXY protocol header, as a
    // proxy would), each piece in a TCP segment of its own. The handshakes are bounded by
    // `timeout`; a failure or a time-out throws. `receive_buffer`: the kernel's receive buffer
    // for this client (0: the default), small for one that is to stop reading and hold little.
    WsClient(std::uint16_t port, const std::string& ca_file, const std::string& from = "127.0.0.1",
             const std::vector<std::string>& before_tls = {},
             std::chrono::milliseconds timeout = std::chrono::seconds(10), int receive_buffer = 0);
    ~WsClient();
    WsClient(WsClient&&) noexcept;
    WsClient& operator=(WsClient&&) noexcept;

    void send(const std::string& text);
    void send_binary(const std::string& bytes);
    // The next message's text, or nothing once the connection has closed (see close_code()).
    std::optional<std::string> read(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Reads (and drops) messages until the connection closes; returns the close code received.
    int read_until_closed(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    int close_code() const;
    // A normal close handshake.
    void close();
    // A close handshake with `code` (0: a close frame without a code).
    void close(std::uint16_t code);
    // Cuts the TCP connection without any goodbye.
    void drop();
    // Cuts it with a reset (SO_LINGER 0), as a crashed host's kernel or a middlebox would.
    void reset();
    // Sends pings as fast as they go out, at most `max` of them, reading meanwhile; returns the
    // close code received once the server closes (0: closed without one, -1: never closed).
    int ping_flood(int max, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The subject of the certificate the server presented (one line).
    std::string server_subject() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvel::test
