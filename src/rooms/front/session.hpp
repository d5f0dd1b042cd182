// One client connection: TLS handshake, WebSocket upgrade, then a read loop feeding the hub
// and a write queue with one write in flight. The limits live here: handshake deadline,
// upgrade request size, keep-alive pings and idle time-out, largest message, message rate
// (control frames included), queue length in messages and in bytes. An exception escaping the
// work of one of its handlers closes this connection alone (1011, its peer told) instead of
// the server.
//
// The hot path is kept thin: OpenSSL driven on the socket itself (TlsSocket), of the I/O
// context's own executor type (no type-erased executor, no timer per operation), one read for
// all that the socket holds, and no read again of a socket it has emptied; one timer per
// connection, for the handshake
// deadline and then the close grace; keep-alive by the hub's periodic sweep
// (check_idle) rather than a timer re-armed at every read; messages copied into the queue's
// reused buffers.
#pragma once

#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "rooms/core/limits.hpp"
#include "rooms/core/registry.hpp"
#include "rooms/core/send_queue.hpp"
#include "rooms/front/hub.hpp"
#include "rooms/front/tls_socket.hpp"

namespace korvel::rooms {

// Where a connection comes from, as the server admitted it (behind a trusted proxy: the
// client the proxy named).
struct Arrival {
    std::string address;  // for the log
    std::string key;      // the address key the caps and the join lockout count by
    std::string early;    // bytes read before TLS (after a PROXY header): the handshake's start
    std::chrono::steady_clock::time_point deadline;  // for the handshakes, counted from accept
};

class Session final : public Connection, public std::enable_shared_from_this<Session> {
public:
    using Executor = boost::asio::io_context::executor_type;
    using Socket = TlsSocket::next_layer_type;
    using Timer = boost::asio::basic_waitable_timer<std::chrono::steady_clock,
                                                    boost::asio::wait_traits<std::chrono::steady_clock>, Executor>;

    // The `slot` was taken for `arrival.key`.
    Session(Socket&& socket, std::shared_ptr<boost::asio::ssl::context> tls, Hub& hub, Arrival arrival,
            ConnectionLimits::Slot slot);
    ~Session() override;

    void start(SessionId id);
    // Queues a copy of `text`. A reader is closed as slow when what waits for it stays over
    // the queue's limits for longer than SLOW_READER_GRACE, or passes HARD_QUEUE_FACTOR times
    // them: a burst the server itself produced (a Redis backlog, a catch-up after a stall)
    // drains long before either.
    void send(std::string_view text) override;
    // For the shared budget: bytes waiting for this client, and since when its queue has not
    // been empty (zero while it is).
    std::size_t queued_bytes() const override { return queue_.bytes(); }
    Clock::time_point holding_since() const override { return holding_since_; }
    // Closes this client for holding on to the shared budget (1008, its peer told); false when
    // it was closing already (what it still holds goes with its socket).
    bool shed() override;
    // Starts the closing handshake and tells the hub at once; the socket is cut if the client
    // does not complete the close in time.
    void close(boost::beast::websocket::close_code code, const std::string& why) override;
    // Keep-alive: a ping once half the idle time has passed without a sign of life from the
    // client (any message or control frame), the connection cut once all of it has.
    void check_idle(Clock::time_point now) override;

private:
    // Runs `work`; an exception it lets out closes this connection, and only this one.
    template <typename Work>
    void guarded(Work&& work);
    void fault(const char* what);
    void on_tls_handshake(boost::beast::error_code ec);
    void on_request(boost::beast::error_code ec);
    void on_accept(boost::beast::error_code ec);
    void do_read();
    void on_read(boost::beast::error_code ec);
    void on_control(boost::beast::websocket::frame_type kind);
    void do_write();
    void on_write(boost::beast::error_code ec);
    void handshake_failed(boost::beast::error_code ec, const std::string& what);
    void finish(const std::string& reason, LogLevel level = LogLevel::info);
    void cut();
    void drop_waiting();
    void overflow(const char* why);

    // Declared first: the stream below uses it until its last moment.
    std::shared_ptr<boost::asio::ssl::context> tls_;
    // Without permessage-deflate (false): we never negotiate it, and leaving its code out of the
    // stream's instantiation makes this the lighter build.
    boost::beast::websocket::stream<TlsSocket, false> ws_;
    Hub& hub_;
    SessionId id_ = 0;
    std::string address_;
    std::string key_;
    std::chrono::steady_clock::time_point handshake_deadline_;
    ConnectionLimits::Slot slot_;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> request_;
    SendQueue queue_;
    RateLimiter rate_;
    // The handshake deadline, then the close grace.
    Timer deadline_;
    Clock::time_point heard_{};  // the client's last sign of life
    Clock::time_point holding_since_{};  // the queue last went from empty to not; zero while empty
    Clock::time_point behind_since_{};   // the queue passed its limits; zero while within them
    bool open_ = false;
    bool writing_ = false;
    bool closing_ = false;
    bool finished_ = false;
    bool reading_ = false;
    bool pinging_ = false;               // our keep-alive ping is being written
    bool pinged_ = false;                // and nothing has been heard since
    bool timed_out_ = false;             // cut by the handshake deadline or the idle time-out
    bool flood_ = false;                 // a close for too many control frames is on its way
    boost::beast::error_code vanished_;  // the peer found gone by the keep-alive sweep's probe
    std::string close_reason_;
    LogLevel close_level_ = LogLevel::info;  // of the closing line: a warning for a limit
    std::string close_code_ = "none";        // label of the close code, for the metrics
};

}  // namespace korvel::rooms
