// A TCP socket whose reads tell the reactor when the socket has been emptied.
//
// Asio's epoll reactor tries every read at once ("speculatively") unless it has been told that
// the socket is exhausted, which for a stream it says only at end of file. A connection that
// receives one small message at a time therefore pays two reads per message: the one that
// brings it and one that finds the socket empty (EAGAIN) before the read is queued to wait.
//
// The kernel can say, with each read, how much is left to read: with TCP_INQ on, every
// recvmsg carries the bytes still queued after it (a received FIN counts as one, so that end
// of file is never hidden). A read that leaves nothing is reported to the reactor as "done
// and exhausted", which it records under the descriptor's lock in the same step as the read,
// and clears at the descriptor's next readiness event: bytes that arrive later raise a new
// edge on the edge-triggered descriptor. The next read is then queued at once, without a
// system call, and runs when data arrives. Without the hint (a kernel older than 4.18), reads
// behave as Asio's own.
//
// The one thing the hint does not count is a reset that arrives together with the last
// bytes: the read that returns those bytes leaves the error for the next read. The session's
// next write fails on it at once, and a quiet connection is probed by the keep-alive sweep
// (`probe_closed`).
//
// This reaches into Asio's reactor by the one customisation its design leaves open: the read
// operation's base is a template over the buffer type, and `DrainingBuffer` is our own type.
// The specialisation below mirrors Boost 1.81's own (boost/asio/detail/reactive_socket_recv_op.hpp)
// but for the exhaustion rule. Any other reactor than epoll's ignores the flag.
#pragma once

#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/detail/reactive_socket_recv_op.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#include <boost/asio/detail/socket_ops.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/version.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

#if BOOST_ASIO_VERSION != 102600
#error "DrainAwareSocket mirrors the read operation of Asio 1.26 (Boost 1.81): check it against this Asio's"
#endif

namespace korvel::rooms {

// One buffer to read into: a distinct type, so that reads into it use the operation below.
struct DrainingBuffer : boost::asio::mutable_buffer {
    explicit DrainingBuffer(boost::asio::mutable_buffer b) : boost::asio::mutable_buffer(b) {}
};

}  // namespace korvel::rooms

namespace boost::asio::detail {

template <>
class reactive_socket_recv_op_base<korvel::rooms::DrainingBuffer> : public reactor_op {
public:
    // Only for stream sockets (DrainAwareSocket), so the socket's state is not needed.
    reactive_socket_recv_op_base(const boost::system::error_code& success_ec, socket_type socket,
                                 socket_ops::state_type, const korvel::rooms::DrainingBuffer& buffer,
                                 socket_base::message_flags flags, func_type complete_func)
        : reactor_op(success_ec, &reactive_socket_recv_op_base::do_perform, complete_func),
          socket_(socket),
          buffer_(buffer),
          flags_(flags) {}

    static status do_perform(reactor_op* base) {
        auto* o = static_cast<reactive_socket_recv_op_base*>(base);
        ::iovec part{o->buffer_.data(), o->buffer_.size()};
        alignas(::cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        for (;;) {
            ::msghdr message{};
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ::ssize_t n = ::recvmsg(o->socket_, &message, o->flags_);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) return not_done;  // wait for readiness
                o->ec_ = boost::system::error_code(errno, boost::asio::error::get_system_category());
                o->bytes_transferred_ = 0;
                return done_and_exhausted;
            }
            o->bytes_transferred_ = static_cast<std::size_t>(n);
            if (n == 0) {
                o->ec_ = boost::asio::error::eof;
                return done_and_exhausted;
            }
            o->ec_ = boost::system::error_code();
            for (::cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level != SOL_TCP || c->cmsg_type != TCP_CM_INQ) continue;
                int left = 0;
                std::memcpy(&left, CMSG_DATA(c), sizeof left);
                if (left == 0) return done_and_exhausted;
            }
            return done;
        }
    }

private:
    socket_type socket_;
    korvel::rooms::DrainingBuffer buffer_;
    socket_base::message_flags flags_;
};

}  // namespace boost::asio::detail

namespace korvel::rooms {

template <typename Executor>
class DrainAwareSocket : public boost::asio::basic_stream_socket<boost::asio::ip::tcp, Executor> {
public:
    using Base = boost::asio::basic_stream_socket<boost::asio::ip::tcp, Executor>;
    using Base::Base;

    // Asks the kernel for the bytes left after each read; without it, reads are Asio's own.
    void ask_for_drain_hint() {
        const int on = 1;
        ::setsockopt(this->native_handle(), SOL_TCP, TCP_INQ, &on, sizeof on);
    }

    // Whether the peer has gone, asked of the kernel without reading: end of file or the
    // error, or nothing. For a connection that has been quiet, whose last bytes may have come
    // with a reset that no read has reported yet.
    boost::system::error_code probe_closed() {
        char byte;
        const ::ssize_t n = ::recv(this->native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0) return boost::asio::error::eof;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return {errno, boost::asio::error::get_system_category()};
        return {};
    }

    // Reads into the sequence's first buffer, which a read_some may do: the TLS layer above
    // reads into one buffer of its own.
    template <typename MutableBuffers, typename Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        const boost::asio::mutable_buffer first = *boost::asio::buffer_sequence_begin(buffers);
        return Base::async_read_some(DrainingBuffer(first), std::forward<Token>(token));
    }
};

// A WebSocket's closing handshake ends with the TCP socket's own teardown.
template <typename Executor>
void teardown(boost::beast::role_type role, DrainAwareSocket<Executor>& socket, boost::beast::error_code& ec) {
    boost::beast::websocket::teardown(role, static_cast<typename DrainAwareSocket<Executor>::Base&>(socket), ec);
}

template <typename Executor, typename Handler>
void async_teardown(boost::beast::role_type role, DrainAwareSocket<Executor>& socket, Handler&& handler) {
    boost::beast::websocket::async_teardown(role, static_cast<typename DrainAwareSocket<Executor>::Base&>(socket),
                                            std::forward<Handler>(handler));
}

}  // namespace korvel::rooms
