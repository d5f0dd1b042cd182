#include "rooms/front/session.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <chrono>
#include <exception>
#include <string_view>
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
}  // namespace

Session::Session(asio::ip::tcp::socket&& socket, std::shared_ptr<asio::ssl::context> tls, Hub& hub, Arrival arrival,
                 ConnectionLimits::Slot slot)
    : tls_(std::move(tls)),
      ws_(std::move(socket), *tls_),
      hub_(hub),
      address_(std::move(arrival.address)),
      key_(std::move(arrival.key)),
      early_(std::move(arrival.early)),
      handshake_deadline_(arrival.deadline),
      slot_(std::move(slot)),
      rate_(hub.options().max_messages_per_second, hub.options().burst),
      close_deadline_(ws_.get_executor()) {
    beast::error_code ec;
    auto& sock = beast::get_lowest_layer(ws_).socket();
    // Relays are small and must not wait: without this, a relay written while the previous one
    // is unacknowledged waits for the peer's delayed ACK (tens of milliseconds).
    sock.set_option(asio::ip::tcp::no_delay(true), ec);
}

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
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }
}

void Session::start(SessionId id) {
    id_ = id;
    // One deadline covers the TLS handshake and the upgrade request (and a PROXY header before them).
    beast::get_lowest_layer(ws_).expires_at(handshake_deadline_);
    // What was read with a PROXY header is the start of the handshake; it lives in early_ until
    // the end. (Beast 1.81 declares this handler as taking the error alone, Asio calls it with
    // the bytes used too: it takes either.)
    ws_.next_layer().async_handshake(asio::ssl::stream_base::server, asio::buffer(early_),
                                     [self = shared_from_this()](beast::error_code ec, auto&&...) {
                                         self->guarded([&] { self->on_tls_handshake(ec); });
                                     });
}

void Session::handshake_failed(beast::error_code ec, const std::string& what) {
    if (!closing_) {
        if (ec == beast::error::timeout)
            hub_.metrics().handshake_timeouts.Increment();
        else
            hub_.metrics().handshake_failures.Increment();
    }
    finish(what + ": " + ec.message());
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
        return finish("not a WebSocket upgrade");
    }
    // From here on the WebSocket stream keeps its own timers.
    beast::get_lowest_layer(ws_).expires_never();
    const Options& o = hub_.options();
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = o.handshake_timeout;
    timeout.idle_timeout = o.idle_timeout;
    timeout.keep_alive_pings = true;  // a ping at half the idle time; any frame counts as alive
    ws_.set_option(timeout);
    websocket::permessage_deflate no_compression;
    no_compression.server_enable = false;
    no_compression.client_enable = false;
    ws_.set_option(no_compression);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "korvel-rooms"); }));
    ws_.read_message_max(o.max_message_bytes);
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
    open_ = true;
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

void Session::on_control(websocket::frame_type kind) {
    if (kind == websocket::frame_type::close || closing_ || flood_) return;
    if (rate_.take(Clock::now())) return;
    flood_ = true;
    // Not from inside the read that is delivering the frame: the close starts just after it.
    asio::post(ws_.get_executor(), [self = shared_from_this()] {
        self->guarded([&] { self->close(websocket::close_code::policy_error, "too many messages (1008)"); });
    });
}

void Session::on_read(beast::error_code ec) {
    if (ec) {
        if (!close_reason_.empty()) return finish(close_reason_, close_level_);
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
        return finish(ec.message(), dropped ? LogLevel::warning : LogLevel::info);
    }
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
    if (!rate_.take(Clock::now())) {
        buffer_.clear();
        close(websocket::close_code::policy_error, "too many messages (1008)");
        return do_read();
    }
    // The hub reads the message where it lies; nothing it does touches this buffer.
    const auto data = buffer_.data();
    hub_.traffic().received += data.size();
    hub_.message(id_, std::string_view(static_cast<const char*>(data.data()), data.size()));
    buffer_.clear();
    do_read();
}

void Session::send(const Text& text) {
    if (closing_ || !open_) return;
    const std::size_t waiting = queue_.size() - (writing_ ? 1 : 0);
    if (waiting >= hub_.options().max_queue) {
        hub_.metrics().queue_overflows.Increment();
        close(websocket::close_code::policy_error, "slow reader, queue full (1008)");
        return;
    }
    queue_.push_back(text);
    if (!writing_) do_write();
}

void Session::do_write() {
    writing_ = true;
    ws_.text(true);
    hub_.traffic().sent += queue_.front()->size();
    ws_.async_write(asio::buffer(*queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
        self->guarded([&] { self->on_write(ec); });
    });
}

void Session::on_write(beast::error_code ec) {
    writing_ = false;
    queue_.pop_front();
    if (ec) {
        // The read side sees the same failure and ends the session.
        beast::get_lowest_layer(ws_).close();
        return;
    }
    if (!queue_.empty() && !closing_) do_write();
}

void Session::close(websocket::close_code code, const std::string& why) {
    if (closing_) return;
    closing_ = true;
    close_reason_ = why;
    // Our own goodbyes are information; closing for a limit or a fault is a drop.
    const bool goodbye = code == websocket::close_code::going_away || code == websocket::close_code::normal;
    close_level_ = goodbye ? LogLevel::info : LogLevel::warning;
    if (open_) close_code_ = std::to_string(static_cast<int>(code));
    queue_.erase(queue_.begin() + (writing_ ? 1 : 0), queue_.end());
    // The peer hears of it now, not after the closing handshake.
    asio::post(ws_.get_executor(), [self = shared_from_this()] {
        self->guarded([&] { self->hub_.ended(self->id_, self->close_reason_, self->close_level_); });
    });
    close_deadline_.expires_after(CLOSE_GRACE);
    close_deadline_.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (!ec) beast::get_lowest_layer(self->ws_).close();
    });
    if (!open_) {
        // Still in a handshake: nothing to say goodbye to.
        beast::get_lowest_layer(ws_).close();
        return;
    }
    ws_.async_close(code, [self = shared_from_this()](beast::error_code) {});
}

void Session::finish(const std::string& reason, LogLevel level) {
    if (!finished_) {
        finished_ = true;
        if (open_) hub_.metrics().closed(close_code_).Increment();
    }
    close_deadline_.cancel();
    hub_.ended(id_, reason, level);
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
}

}  // namespace korvel::rooms
