#include "rooms/front/session.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/read.hpp>

#include <exception>
#include <utility>

namespace korvel::rooms {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {
// How long a client gets to answer our close frame before the socket is cut.
constexpr auto CLOSE_GRACE = std::chrono::milliseconds(1000);
// The upgrade request: our client sends a few hundred bytes, browsers a few KiB.
constexpr std::uint32_t MAX_REQUEST_HEADER = 8 * 1024;
// The kernel's send buffer for each connection (it doubles this for its own bookkeeping):
// a second of relays many times over, and a bound on what a client that stops reading pins
// in the kernel, which would otherwise grow it to megabytes.
constexpr int SOCKET_SEND_BUFFER = 16 * 1024;
// A connection quiet for this long is asked of the kernel whether its peer has gone (see
// TlsSocket::probe_closed): a relay stream is never this quiet, a waiting player is.
constexpr auto PROBE_WHEN_QUIET = std::chrono::seconds(1);

// How a peer went without a closing handshake, in an operator's words. The game leaves that
// way when it quits (it drops the connection), so this is an everyday departure, not a fault:
// TLS then calls it a truncated stream, and TCP an end of stream or a reset.
std::string departure(const beast::error_code& ec) {
    if (ec == asio::ssl::error::stream_truncated || ec == asio::error::eof)
        return "left without a closing handshake";
    if (ec == asio::error::connection_reset || ec == asio::error::broken_pipe)
        return "left without a closing handshake (connection reset)";
    return ec.message();
}
}  // namespace

Session::Session(Socket&& socket, std::shared_ptr<asio::ssl::context> tls, Hub& hub, Arrival arrival,
                 ConnectionLimits::Slot slot)
    : tls_(std::move(tls)),
      // What was read with a PROXY header is the start of the handshake.
      ws_(std::move(socket), *tls_, std::move(arrival.early)),
      hub_(hub),
      address_(std::move(arrival.address)),
      key_(std::move(arrival.key)),
      handshake_deadline_(arrival.deadline),
      slot_(std::move(slot)),
      rate_(hub.options().max_messages_per_second, hub.options().burst),
      deadline_(ws_.get_executor()) {
    beast::error_code ec;
    auto& sock = beast::get_lowest_layer(ws_);
    // Relays are small and must not wait: without this, a relay written while the previous one
    // is unacknowledged waits for the peer's delayed ACK (tens of milliseconds).
    sock.set_option(asio::ip::tcp::no_delay(true), ec);
    sock.set_option(asio::socket_base::send_buffer_size(SOCKET_SEND_BUFFER), ec);
}

Session::~Session() { hub_.unqueue(queue_.bytes()); }

template <typename Work>
void Session::guarded(Work&& work) {
    try {
        work();
    } catch (const std::exception& e) {
        fault(e.what());
    } catch (...) {
        fault("unknown exception");
    }
}

void Session::fault(const char* what) {
    try {
        hub_.metrics().faults.Increment();
        hub_.log(LogLevel::error, "connection " + std::to_string(id_) + " failed: " + what);
        close(websocket::close_code::internal_error, "internal error (1011)");
        // The close handshake needs a read; the failed handler may have been the one to start it.
        if (open_ && !reading_) do_read();
    } catch (...) {
        // Out of memory, most likely: cut the connection; the read side ends the session.
        cut();
    }
}

void Session::cut() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).close(ignored);
}

void Session::start(SessionId id) {
    id_ = id;
    // One deadline, counted from accept, covers a PROXY header, the TLS handshake, the upgrade
    // request and our answer to it.
    deadline_.expires_at(handshake_deadline_);
    deadline_.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (ec || self->open_ || self->closing_) return;
        self->timed_out_ = true;
        self->cut();
    });
    ws_.next_layer().async_handshake([self = shared_from_this()](beast::error_code ec) {
        self->guarded([&] { self->on_tls_handshake(ec); });
    });
}

void Session::handshake_failed(beast::error_code ec, const std::string& what) {
    if (timed_out_) ec = beast::error::timeout;
    if (!closing_) {
        if (timed_out_)
            hub_.metrics().handshake_timeouts.Increment();
        else
            hub_.metrics().handshake_failures.Increment();
    }
    // The address, as the connection never reached the "opened from" line that names it.
    finish(what + " from " + address_ + ": " + ec.message());
}

void Session::on_tls_handshake(beast::error_code ec) {
    if (ec) return handshake_failed(ec, "TLS handshake failed");
    request_.emplace();
    request_->header_limit(MAX_REQUEST_HEADER);
    http::async_read(
        ws_.next_layer(), buffer_, *request_,
        [self = shared_from_this()](beast::error_code e, std::size_t) { self->guarded([&] { self->on_request(e); }); });
}

void Session::on_request(beast::error_code ec) {
    if (ec) return handshake_failed(ec, "bad upgrade request");
    if (!websocket::is_upgrade(request_->get())) {
        hub_.metrics().handshake_failures.Increment();
        return finish("not a WebSocket upgrade, from " + address_);
    }
    const Options& o = hub_.options();
    // The stream's own timers stay off: the handshake deadline runs until the upgrade is
    // answered, the close grace covers the closing handshake, and the hub's sweep keeps alive.
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = websocket::stream_base::none();
    timeout.idle_timeout = websocket::stream_base::none();
    timeout.keep_alive_pings = false;
    ws_.set_option(timeout);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "korvel-rooms"); }));
    ws_.read_message_max(o.max_message_bytes);
    ws_.text(true);  // everything we send is text
    // Pings and pongs cost the server as much as messages: they draw on the same budget. The
    // stream outlives every read, which is the only thing that calls this.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) { on_control(kind); });
    ws_.async_accept(request_->get(),
                     [self = shared_from_this()](beast::error_code e) { self->guarded([&] { self->on_accept(e); }); });
}

void Session::on_accept(beast::error_code ec) {
    if (ec) return handshake_failed(ec, "WebSocket handshake failed");
    request_.reset();
    if (closing_) return;  // the server began stopping during the handshake
    deadline_.cancel();
    open_ = true;
    heard_ = Clock::now();
    hub_.opened(id_, address_, key_);
    do_read();
}

void Session::do_read() {
    reading_ = true;
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        self->reading_ = false;
        self->guarded([&] { self->on_read(ec); });
    });
}

void Session::check_idle(Clock::time_point now) {
    if (!open_ || closing_ || timed_out_) return;
    guarded([&] {
        // A reader that has stopped, and is sent nothing more, is caught here.
        if (behind_since_ != Clock::time_point{} && now - behind_since_ > SLOW_READER_GRACE) {
            return overflow("slow reader, queue full (1008)");
        }
        const auto quiet = now - heard_;
        const auto idle = hub_.options().idle_timeout;
        if (quiet >= idle) {
            // Cut without a goodbye, as for a dead peer; the read side ends the session.
            timed_out_ = true;
            return cut();
        }
        if (quiet >= PROBE_WHEN_QUIET && reading_ && !vanished_) {
            // Cut, and the waiting read reports why (on_read).
            vanished_ = ws_.next_layer().probe_closed();
            if (vanished_) return cut();
        }
        if (quiet < idle / 2 || pinged_ || pinging_) return;
        pinged_ = true;
        pinging_ = true;
        ws_.async_ping({}, [self = shared_from_this()](beast::error_code) { self->pinging_ = false; });
    });
}

void Session::on_control(websocket::frame_type kind) {
    const auto now = Clock::now();
    heard_ = now;
    pinged_ = false;
    if (kind == websocket::frame_type::close || closing_ || flood_) return;
    if (rate_.take(now)) return;
    flood_ = true;
    // Not from inside the read that is delivering the frame: the close starts just after it.
    asio::post(ws_.get_executor(), [self = shared_from_this()] {
        self->guarded([&] { self->close(websocket::close_code::policy_error, "too many messages (1008)"); });
    });
}

void Session::on_read(beast::error_code ec) {
    if (ec == asio::error::operation_aborted && vanished_) ec = vanished_;
    if (ec) {
        if (!close_reason_.empty()) return finish(close_reason_, close_level_);
        // Cut by the keep-alive sweep: a client silent for the whole idle time.
        if (timed_out_) return finish(beast::error_code(beast::error::timeout).message(), LogLevel::warning);
        if (ec == websocket::error::closed) {
            close_code_ = std::to_string(static_cast<int>(ws_.reason().code));
            return finish("closed by client");
        }
        if (ec == websocket::error::message_too_big) {
            close_code_ = "1009";
            return finish("message too big (1009)", LogLevel::warning);
        }
        // Beast has already failed the connection with the matching close code.
        if (ec == websocket::error::bad_frame_payload)
            close_code_ = "1007";
        else if (ec == websocket::condition::protocol_violation)
            close_code_ = "1002";
        // A client dropped by a limit (bad frames, the idle time-out) is worth a warning; one that
        // simply went away is not.
        const bool dropped = close_code_ != "none" || ec == beast::error::timeout;
        if (!dropped) return finish(departure(ec), LogLevel::info);
        return finish(ec.message(), LogLevel::warning);
    }
    const auto now = Clock::now();
    heard_ = now;
    pinged_ = false;
    if (closing_) {
        // Reading on until the close completes; what arrives meanwhile is dropped.
        buffer_.clear();
        return do_read();
    }
    if (!ws_.got_text()) {
        buffer_.clear();
        close(websocket::close_code::unknown_data, "binary frame (1003)");
        return do_read();
    }
    if (!rate_.take(now)) {
        buffer_.clear();
        close(websocket::close_code::policy_error, "too many messages (1008)");
        return do_read();
    }
    // The hub reads the message where it lies; nothing it does touches this buffer.
    const auto data = buffer_.data();
    hub_.traffic().received += data.size();
    hub_.message(id_, std::string_view(static_cast<const char*>(data.data()), data.size()), now);
    buffer_.clear();
    do_read();
}

void Session::send(std::string_view text) {
    if (closing_ || !open_) return;
    const Options& o = hub_.options();
    // A connection with nothing queued always takes one message: the limits close only a reader
    // that has fallen behind, never one that is merely sent a large message.
    if (!queue_.empty()) {
        const std::size_t waiting = queue_.size() - (writing_ ? 1 : 0);
        if (waiting >= HARD_QUEUE_FACTOR * o.max_queue ||
            queue_.bytes() + text.size() > HARD_QUEUE_FACTOR * o.max_queue_bytes) {
            return overflow("slow reader, queue full (1008)");
        }
        if (hub_.queued_bytes() + text.size() > o.max_total_queue_bytes) {
            // The ones holding the most for the longest make room, this one among them if it is
            // one. If none could be found, this one goes only if it is itself behind or has held
            // its queue for a while: a client whose queue drains is never the one to pay, and
            // the budget is passed at most by what such clients hold for a moment.
            hub_.shed(text.size());
            if (closing_) return;
            if (hub_.queued_bytes() + text.size() > o.max_total_queue_bytes &&
                (behind_since_ != Clock::time_point{} || Clock::now() - holding_since_ >= HOG_MIN_AGE)) {
                return overflow("slow reader, shared queue budget full (1008)");
            }
        }
    }
    const bool was_empty = queue_.empty();
    queue_.push(text);
    hub_.enqueue(text.size());
    const std::size_t waiting = queue_.size() - (writing_ ? 1 : 0);
    if (was_empty) holding_since_ = Clock::now();
    if (waiting > o.max_queue || queue_.bytes() > o.max_queue_bytes) {
        const auto now = Clock::now();
        if (behind_since_ == Clock::time_point{}) {
            behind_since_ = now;
        } else if (now - behind_since_ > SLOW_READER_GRACE) {
            return overflow("slow reader, queue full (1008)");
        }
    }
    if (!writing_) do_write();
}

void Session::overflow(const char* why) {
    hub_.metrics().queue_overflows.Increment();
    close(websocket::close_code::policy_error, why);
}

bool Session::shed() {
    if (closing_ || !open_) return false;
    overflow("slow reader, shared queue budget full (1008)");
    return true;
}

void Session::do_write() {
    writing_ = true;
    const std::string& text = queue_.front();
    hub_.traffic().sent += text.size();
    ws_.async_write(asio::buffer(text), [self = shared_from_this()](beast::error_code ec, std::size_t) {
        self->guarded([&] { self->on_write(ec); });
    });
}

void Session::on_write(beast::error_code ec) {
    writing_ = false;
    const std::size_t before = queue_.bytes();
    queue_.pop();
    hub_.unqueue(before - queue_.bytes());
    if (queue_.empty()) holding_since_ = {};
    const Options& o = hub_.options();
    // Within the limits again, counted as send() counts them (the next write out of them).
    const std::size_t waiting = queue_.empty() ? 0 : queue_.size() - 1;
    if (waiting <= o.max_queue && queue_.bytes() <= o.max_queue_bytes) behind_since_ = {};
    if (ec) {
        // The read side sees the same failure and ends the session.
        return cut();
    }
    if (!queue_.empty() && !closing_) do_write();
}

void Session::drop_waiting() {
    const std::size_t before = queue_.bytes();
    queue_.truncate(writing_ ? 1 : 0);
    hub_.unqueue(before - queue_.bytes());
}

void Session::close(websocket::close_code code, const std::string& why) {
    if (closing_) return;
    closing_ = true;
    close_reason_ = why;
    // Our own goodbyes are information; closing for a limit or a fault is a drop.
    const bool goodbye = code == websocket::close_code::going_away || code == websocket::close_code::normal;
    close_level_ = goodbye ? LogLevel::info : LogLevel::warning;
    if (open_) close_code_ = std::to_string(static_cast<int>(code));
    drop_waiting();
    // The peer hears of it now, not after the closing handshake.
    asio::post(ws_.get_executor(), [self = shared_from_this()] {
        self->guarded([&] { self->hub_.ended(self->id_, self->close_reason_, self->close_level_); });
    });
    deadline_.expires_after(CLOSE_GRACE);
    deadline_.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (!ec) self->cut();
    });
    if (!open_) {
        // Still in a handshake: nothing to say goodbye to.
        cut();
        return;
    }
    ws_.async_close(code, [self = shared_from_this()](beast::error_code) {});
}

void Session::finish(const std::string& reason, LogLevel level) {
    if (!finished_) {
        finished_ = true;
        if (open_) hub_.metrics().closed(close_code_).Increment();
    }
    deadline_.cancel();
    hub_.ended(id_, reason, level);
    cut();
}

}  // namespace korvel::rooms
