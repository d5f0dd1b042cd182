/*
 * Implements WsClient as a blocking client over Beast's asynchronous TLS WebSocket stream. Each
 * call starts one asynchronous operation, then drives the private io_context by hand until the
 * operation completes or a deadline passes. The constructor binds the socket, connects, writes any
 * pre-TLS bytes, then runs the TLS handshake and the WebSocket handshake, in that order. read(),
 * close(), drop() and ping_flood() set the shared closed flag, and read() and ping_flood() also
 * set the close code that read_until_closed() and close_code() report.
 */
#include "support/rooms/ws_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <functional>
#include <thread>

namespace korvel::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// The stream is built from ioc and tls, so those two members must stay declared before it.
struct WsClient::Impl {
    asio::io_context ioc;
    asio::ssl::context tls{asio::ssl::context::tls_client};
    websocket::stream<beast::ssl_stream<tcp::socket>, false> ws{ioc, tls};  // no permessage-deflate
    beast::flat_buffer buffer;
    // -1 until a read or ping_flood sees the end; 0 when the connection ended without a close
    // frame code.
    int close_code = -1;
    bool closed = false;
    // A read that timed out stays in flight; the next read() waits for that one.
    bool reading = false;
    // Set by the pending read's handler; read() checks it, and read_result, after driving the
    // context.
    bool read_done = false;
    beast::error_code read_result;

    // Runs one asynchronous operation to completion, or throws after `timeout`.
    template <typename Start>
    beast::error_code run(Start start, std::chrono::milliseconds timeout, const char* what) {
        bool done = false;
        beast::error_code result;
        // The handler only records the outcome; run_one_until runs at most one handler per turn,
        // so the loop checks done and the clock again after each one.
        start([&](beast::error_code ec, auto&&...) {
            done = true;
            result = ec;
        });
        // A context that earlier ran out of work stays stopped, and run_one_until would then
        // return at once without running anything.
        ioc.restart();
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done && std::chrono::steady_clock::now() < deadline) {
            ioc.run_one_until(deadline);
        }
        if (!done) throw Timeout(std::string("timed out: ") + what);
        return result;
    }
};

WsClient::WsClient(std::uint16_t port, const std::string& ca_file, const std::string& from,
                   const std::vector<std::string>& before_tls, std::chrono::milliseconds timeout,
                   int receive_buffer)
    : impl_(std::make_unique<Impl>()) {
    Impl& c = *impl_;
    c.tls.load_verify_file(ca_file);
    c.tls.set_verify_mode(asio::ssl::verify_peer);
    // The certificate must name localhost, whatever `from` is, because the peer is always reached
    // as localhost.
    SSL_set1_host(c.ws.next_layer().native_handle(), "localhost");
    // SNI, as SSL_set_tlsext_host_name does (that macro casts in C style).
    static char host[] = "localhost";
    SSL_ctrl(c.ws.next_layer().native_handle(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, host);
    auto& sock = beast::get_lowest_layer(c.ws);
    // Binding to `from` fixes the source address the server sees; port 0 lets the kernel pick the
    // local port.
    const auto local = asio::ip::make_address(from);
    sock.open(local.is_v6() ? tcp::v6() : tcp::v4());
    sock.bind(tcp::endpoint(local, 0));
    if (receive_buffer > 0) sock.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
    sock.connect(tcp::endpoint(asio::ip::make_address(local.is_v6() ? "::1" : "127.0.0.1"), port));
    // Each piece leaves at once, in a segment of its own (only then: the timing of everything
    // else stays as the tests have always had it).
    if (!before_tls.empty()) sock.set_option(tcp::no_delay(true));
    // These bytes are written on the bare socket before TLS starts, so the server reads them ahead
    // of the ClientHello.
    for (std::size_t i = 0; i < before_tls.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        asio::write(sock, asio::buffer(before_tls[i]));
    }
    const auto check = [](beast::error_code ec) {
        if (ec) throw beast::system_error(ec);
    };
    // Each handshake gets its own `timeout`. A failure throws system_error; a handshake that runs
    // out of time throws Timeout.
    check(c.run([&](auto handler) { c.ws.next_layer().async_handshake(asio::ssl::stream_base::client, handler); },
                timeout, "TLS handshake"));
    check(c.run([&](auto handler) { c.ws.async_handshake("localhost:" + std::to_string(port), "/", handler); }, timeout,
                "WebSocket handshake"));
}

WsClient::~WsClient() = default;
WsClient::WsClient(WsClient&&) noexcept = default;
WsClient& WsClient::operator=(WsClient&&) noexcept = default;

void WsClient::send(const std::string& text) {
    // The mode is set on every call, because send_binary may have left the stream in binary mode.
    impl_->ws.text(true);
    impl_->ws.write(asio::buffer(text));
}

void WsClient::send_binary(const std::string& bytes) {
    impl_->ws.binary(true);
    impl_->ws.write(asio::buffer(bytes));
}

std::optional<std::string> WsClient::read(std::chrono::milliseconds timeout) {
    Impl& c = *impl_;
    if (c.closed) return std::nullopt;
    // The stream allows one read at a time, so a read left over from an earlier time-out is
    // resumed here, and its message goes to this call.
    if (!c.reading) {
        c.reading = true;
        c.read_done = false;
        // The handler captures the Impl, not locals, so it can outlive a call that timed out.
        c.ws.async_read(c.buffer, [&c](beast::error_code e, std::size_t) {
            c.read_done = true;
            c.read_result = e;
        });
    }
    c.ioc.restart();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!c.read_done && std::chrono::steady_clock::now() < deadline) c.ioc.run_one_until(deadline);
    if (!c.read_done) throw Timeout("timed out: read");
    c.reading = false;
    const auto ec = c.read_result;
    // websocket::error::closed means a close frame arrived, and its code is kept; any other error,
    // such as a reset, records 0.
    if (ec) {
        c.closed = true;
        c.close_code = ec == websocket::error::closed ? static_cast<int>(c.ws.reason().code) : 0;
        return std::nullopt;
    }
    std::string text = beast::buffers_to_string(c.buffer.data());
    // Cleared so that the next message does not start behind this one.
    c.buffer.clear();
    return text;
}

int WsClient::read_until_closed(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Each read gets what is left of the single deadline. Once that is zero or less, the next read
    // throws Timeout.
    while (read(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()))) {}
    return impl_->close_code;
}

int WsClient::close_code() const { return impl_->close_code; }

void WsClient::close() { close(static_cast<std::uint16_t>(websocket::close_code::normal)); }

void WsClient::close(std::uint16_t code) {
    Impl& c = *impl_;
    // The result of the close handshake is discarded; only a 10 s time-out throws.
    c.run([&](auto handler) { c.ws.async_close(websocket::close_reason(code), handler); }, std::chrono::seconds(10),
          "close");
    c.closed = true;
}

void WsClient::drop() {
    beast::error_code ignored;
    // Closing the socket directly sends neither a WebSocket close frame nor a TLS close_notify.
    beast::get_lowest_layer(impl_->ws).close(ignored);
    impl_->closed = true;
}

void WsClient::reset() {
    beast::error_code ignored;
    // Linger on with a zero time makes the close in drop() send an RST instead of a FIN.
    beast::get_lowest_layer(impl_->ws).set_option(asio::socket_base::linger(true, 0), ignored);
    drop();
}

int WsClient::ping_flood(int max, std::chrono::milliseconds timeout) {
    Impl& c = *impl_;
    bool read_done = false;
    beast::error_code read_ec;
    // The read stays pending for the whole flood. It completes when the server closes or sends a
    // message, and that stops the ping chain.
    c.ws.async_read(c.buffer, [&](beast::error_code ec, std::size_t) {
        read_done = true;
        read_ec = ec;
    });
    int sent = 0;
    bool ping_pending = false;
    // Each ping is sent from the previous ping's handler, so only one write is ever in flight.
    // With max 3: pings 1, 2 and 3 go out, then the fourth call returns at sent >= max.
    std::function<void()> next = [&] {
        if (read_done || sent >= max) return;
        ++sent;
        ping_pending = true;
        c.ws.async_ping({}, [&](beast::error_code ec) {
            ping_pending = false;
            if (!ec) next();
        });
    };
    next();
    c.ioc.restart();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while ((!read_done || ping_pending) && std::chrono::steady_clock::now() < deadline) c.ioc.run_one_until(deadline);
    // The server never closed in time; the client is left open.
    if (!read_done) return -1;
    c.closed = true;
    // A data message also ends the flood, and is then recorded as 0.
    c.close_code = read_ec == websocket::error::closed ? static_cast<int>(c.ws.reason().code) : 0;
    return c.close_code;
}

std::string WsClient::server_subject() const {
    X509* cert = SSL_get0_peer_certificate(impl_->ws.next_layer().native_handle());
    // No peer certificate gives an empty subject.
    if (cert == nullptr) return {};
    char line[512];
    // Writes a NUL-terminated line, cut to fit the 512-byte buffer.
    X509_NAME_oneline(X509_get_subject_name(cert), line, sizeof line);
    return line;
}

}  // namespace korvel::test
