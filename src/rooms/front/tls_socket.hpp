// TLS driven directly on a connection's socket, as the stream under Beast's WebSocket.
//
// OpenSSL does all of TLS; this is only the adapter between it and our event loop. The SSL*
// reads and writes the descriptor itself through a small BIO of ours (tls_socket.cpp): no
// memory BIO pair, no copy of every record between the socket and OpenSSL, no engine state
// machine in between. SSL_read and SSL_write are called directly, and when OpenSSL wants the
// socket to become readable or writable the operation waits for that in Asio's reactor.
//
// Reads and writes run as Asio's own socket operations, with a buffer type of ours whose
// "perform" step is SSL_read / SSL_write instead of recvmsg / send (the operation's base is a
// template over the buffer type: the one customisation Asio's reactor leaves open). So a read
// is tried at once, and when OpenSSL needs more bytes it waits in the reactor's queue without
// another system call; it is never retried on a socket that is known to be empty. One read takes in everything the socket holds (OpenSSL reads
// ahead) and hands up every record it completes, so that Beast parses every complete frame
// before it reads again. The BIO reads with TCP_INQ, so the kernel says with each read whether
// bytes (or the end of the stream) remain, and a read that emptied both the socket and
// OpenSSL's buffers tells the reactor so: the next read waits for the next readiness event.
//
// The handshake and the shutdown wait with async_wait: they happen once per connection.
// Bytes read before TLS (what followed a PROXY header) are handed to the constructor and read
// by OpenSSL before the socket's own. The TLS policy (versions, suites, certificate) is the
// context's; each connection also refuses renegotiation.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/detail/reactive_socket_recv_op.hpp>
#include <boost/asio/detail/reactive_socket_send_op.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#include <boost/asio/detail/socket_ops.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/version.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#if BOOST_ASIO_VERSION != 102600
#error "TlsSocket mirrors the socket operations of Asio 1.26 (Boost 1.81): check it against this Asio's"
#endif

namespace korvel::rooms {

namespace tls_detail {

// What one attempt at a TLS step came to.
enum class Want { nothing, read, write };
struct Attempt {
    Want want = Want::nothing;  // nothing: finished, `ec` saying how
    boost::system::error_code ec;
    std::size_t bytes = 0;
    bool exhausted = false;  // nothing left to read in the socket nor in OpenSSL's buffers
};

// The state of our BIO: the descriptor, bytes read before TLS, what the last read left.
struct Link;

// Each does one step on the SSL*, never blocking (tls_socket.cpp).
Attempt read(SSL* ssl, void* data, std::size_t size);
Attempt write(SSL* ssl, const void* data, std::size_t size);
Attempt handshake(SSL* ssl);
Attempt shutdown(SSL* ssl);

// A new server-side SSL* for `fd`, reading `early` first; throws boost::system::system_error.
SSL* attach(boost::asio::ssl::context& tls, int fd, std::unique_ptr<Link>& link, std::string early);
void release(SSL* ssl, std::unique_ptr<Link>& link);

}  // namespace tls_detail

// Buffers of distinct types, so that Asio's socket operations on them run the steps above.
struct TlsReadBuffer : boost::asio::mutable_buffer {
    TlsReadBuffer(boost::asio::mutable_buffer b, SSL* s) : boost::asio::mutable_buffer(b), ssl(s) {}
    SSL* ssl;
};
struct TlsWriteBuffer : boost::asio::const_buffer {
    TlsWriteBuffer(boost::asio::const_buffer b, SSL* s) : boost::asio::const_buffer(b), ssl(s) {}
    SSL* ssl;
};

}  // namespace korvel::rooms

namespace boost::asio::detail {

// A read: SSL_read until the buffer is full or nothing complete is left. When OpenSSL must
// write first (a TLS 1.3 key update answered while the socket is full), the operation ends
// with would_block and the stream waits for writability before it reads again.
template <>
class reactive_socket_recv_op_base<korvel::rooms::TlsReadBuffer> : public reactor_op {
public:
    reactive_socket_recv_op_base(const boost::system::error_code& success_ec, socket_type, socket_ops::state_type,
                                 const korvel::rooms::TlsReadBuffer& buffer, socket_base::message_flags,
                                 func_type complete_func)
        : reactor_op(success_ec, &reactive_socket_recv_op_base::do_perform, complete_func), buffer_(buffer) {}

    static status do_perform(reactor_op* base) {
        namespace t = korvel::rooms::tls_detail;
        auto* o = static_cast<reactive_socket_recv_op_base*>(base);
        const t::Attempt a = t::read(o->buffer_.ssl, o->buffer_.data(), o->buffer_.size());
        o->bytes_transferred_ = a.bytes;
        switch (a.want) {
            case t::Want::read: return not_done;
            case t::Want::write: o->ec_ = boost::asio::error::would_block; return done;
            case t::Want::nothing: break;
        }
        o->ec_ = a.ec;
        return a.exhausted || a.ec ? done_and_exhausted : done;
    }

private:
    korvel::rooms::TlsReadBuffer buffer_;
};

// A write: SSL_write of what fits in one record or more; would_block when OpenSSL must read
// first.
template <>
class reactive_socket_send_op_base<korvel::rooms::TlsWriteBuffer> : public reactor_op {
public:
    reactive_socket_send_op_base(const boost::system::error_code& success_ec, socket_type, socket_ops::state_type,
                                 const korvel::rooms::TlsWriteBuffer& buffer, socket_base::message_flags,
                                 func_type complete_func)
        : reactor_op(success_ec, &reactive_socket_send_op_base::do_perform, complete_func), buffer_(buffer) {}

    static status do_perform(reactor_op* base) {
        namespace t = korvel::rooms::tls_detail;
        auto* o = static_cast<reactive_socket_send_op_base*>(base);
        const t::Attempt a = t::write(o->buffer_.ssl, o->buffer_.data(), o->buffer_.size());
        o->bytes_transferred_ = a.bytes;
        switch (a.want) {
            case t::Want::write: return not_done;
            case t::Want::read: o->ec_ = boost::asio::error::would_block; return done;
            case t::Want::nothing: break;
        }
        o->ec_ = a.ec;
        return done;
    }

private:
    korvel::rooms::TlsWriteBuffer buffer_;
};

}  // namespace boost::asio::detail

namespace korvel::rooms {

class TlsSocket {
public:
    using executor_type = boost::asio::io_context::executor_type;
    using next_layer_type = boost::asio::basic_stream_socket<boost::asio::ip::tcp, executor_type>;
    using lowest_layer_type = next_layer_type;

    // Takes the connected socket; `early` are bytes already read from it (after a PROXY
    // header), which start the handshake. Throws boost::system::system_error when OpenSSL
    // cannot make the connection's state (out of memory).
    TlsSocket(next_layer_type&& socket, boost::asio::ssl::context& tls, std::string early = {});
    ~TlsSocket();
    TlsSocket(const TlsSocket&) = delete;
    TlsSocket& operator=(const TlsSocket&) = delete;

    executor_type get_executor() noexcept { return socket_.get_executor(); }
    next_layer_type& next_layer() noexcept { return socket_; }
    lowest_layer_type& lowest_layer() noexcept { return socket_; }
    SSL* native_handle() noexcept { return ssl_; }

    // Whether the peer has gone, asked of the kernel without reading: end of file or the
    // error, or nothing. For a quiet connection whose last bytes may have come with a reset.
    boost::system::error_code probe_closed();

    template <typename Token>
    auto async_handshake(Token&& token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code)>(Drive{this, &tls_detail::handshake, false, {}},
                                                                                 token, socket_);
    }

    // Sends our close_notify and waits for the peer's.
    template <typename Token>
    auto async_shutdown(Token&& token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code)>(Drive{this, &tls_detail::shutdown, false, {}},
                                                                                 token, socket_);
    }

    // Reads into the sequence's first non-empty buffer, as a read_some may.
    template <typename MutableBuffers, typename Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        boost::asio::mutable_buffer first;
        for (auto i = boost::asio::buffer_sequence_begin(buffers); i != boost::asio::buffer_sequence_end(buffers); ++i) {
            if (boost::asio::mutable_buffer(*i).size() == 0) continue;
            first = *i;
            break;
        }
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
            Transfer<TlsReadBuffer>{this, TlsReadBuffer(first, ssl_)}, token, socket_);
    }

    // Writes up to one record's worth. Beast hands a frame as its header and its payload: a
    // small frame is gathered into one buffer, so that it goes out as one record.
    template <typename ConstBuffers, typename Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
            Transfer<TlsWriteBuffer>{this, TlsWriteBuffer(gather(buffers), ssl_)}, token, socket_);
    }

private:
    // One record's payload at most, the most a gathered write needs.
    static constexpr std::size_t RECORD = 16 * 1024;

    template <typename ConstBuffers>
    boost::asio::const_buffer gather(const ConstBuffers& buffers) {
        auto i = boost::asio::buffer_sequence_begin(buffers);
        const auto end = boost::asio::buffer_sequence_end(buffers);
        while (i != end && boost::asio::const_buffer(*i).size() == 0) ++i;
        if (i == end) return {};
        const boost::asio::const_buffer first(*i);
        auto next = i;
        ++next;
        if (first.size() >= RECORD || next == end || boost::asio::buffer_size(buffers) == first.size()) return first;
        gathered_.clear();
        for (; i != end && gathered_.size() < RECORD; ++i) {
            const boost::asio::const_buffer b(*i);
            gathered_.append(static_cast<const char*>(b.data()), std::min(b.size(), RECORD - gathered_.size()));
        }
        return boost::asio::buffer(gathered_);
    }

    // A read or a write as the reactor's operation, then a wait for the other direction when
    // OpenSSL asks for it.
    template <typename Buffer>
    struct Transfer {
        TlsSocket* s;
        Buffer buffer;
        enum { start, moving, waiting } state = start;

        template <typename Self>
        void operator()(Self& self, boost::system::error_code ec = {}, std::size_t n = 0) {
            constexpr bool reading = std::is_same_v<Buffer, TlsReadBuffer>;
            switch (state) {
                case moving:
                    if (ec != boost::asio::error::would_block) return self.complete(ec, n);
                    state = waiting;
                    return s->socket_.async_wait(reading ? next_layer_type::wait_write : next_layer_type::wait_read,
                                                 std::move(self));
                case waiting:
                    if (ec) return self.complete(ec, 0);
                    [[fallthrough]];
                case start:
                    state = moving;
                    if constexpr (reading)
                        return s->socket_.async_read_some(buffer, std::move(self));
                    else
                        return s->socket_.async_write_some(buffer, std::move(self));
            }
        }
    };

    // The handshake or the shutdown: one step, then a wait for what OpenSSL wants, until done.
    // A step that finishes at once still completes through the executor, never inside the
    // call that started it.
    struct Drive {
        TlsSocket* s;
        tls_detail::Attempt (*step)(SSL*);
        bool started = false;
        std::optional<boost::system::error_code> result;

        template <typename Self>
        void operator()(Self& self, boost::system::error_code ec = {}) {
            if (result) return self.complete(*result);
            if (ec) return self.complete(ec);
            const tls_detail::Attempt a = step(s->ssl_);
            const bool first = !started;
            started = true;
            if (a.want != tls_detail::Want::nothing) {
                return s->socket_.async_wait(
                    a.want == tls_detail::Want::read ? next_layer_type::wait_read : next_layer_type::wait_write,
                    std::move(self));
            }
            if (!first) return self.complete(a.ec);
            result = a.ec;
            boost::asio::post(s->socket_.get_executor(), std::move(self));
        }
    };

    next_layer_type socket_;
    std::unique_ptr<tls_detail::Link> link_;
    SSL* ssl_ = nullptr;
    std::string gathered_;
};

// The closing handshake's end, as Beast does it over TLS: our close_notify and the peer's,
// then the TCP socket's own teardown. The first error is the one reported.
namespace tls_detail {
struct Teardown {
    TlsSocket& s;
    boost::beast::role_type role;
    int step = 0;
    boost::system::error_code first;

    template <typename Self>
    void operator()(Self& self, boost::system::error_code ec = {}) {
        if (step++ == 0) return s.async_shutdown(std::move(self));
        if (step == 2) {
            first = ec;
            return boost::beast::websocket::async_teardown(role, s.next_layer(), std::move(self));
        }
        self.complete(first ? first : ec);
    }
};
}  // namespace tls_detail

template <typename Handler>
void async_teardown(boost::beast::role_type role, TlsSocket& stream, Handler&& handler) {
    boost::asio::async_compose<Handler, void(boost::system::error_code)>(tls_detail::Teardown{stream, role, 0, {}},
                                                                         handler, stream.next_layer());
}

// The blocking form is never used on the server's connections; it ends the TCP side only.
void teardown(boost::beast::role_type role, TlsSocket& stream, boost::system::error_code& ec);

}  // namespace korvel::rooms
