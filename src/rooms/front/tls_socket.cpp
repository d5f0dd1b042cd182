#include "rooms/front/tls_socket.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/system/system_error.hpp>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace korvel::rooms {

namespace asio = boost::asio;

namespace tls_detail {

struct Link {
    int fd = -1;
    std::string early;  // read by OpenSSL before the socket
    std::size_t early_at = 0;
    bool drained = false;  // the last read found the socket empty, or left nothing in it
    unsigned reads = 0;    // reads of the socket so far, to tell whether `drained` is today's
    bool eof = false;      // the peer's end of the stream was read
};

namespace {

// Reads with recvmsg so that the kernel says, with each read, what is left (TCP_INQ; a FIN
// counts as a byte, so that the end of the stream is never taken for an empty socket).
int link_read(BIO* bio, char* out, std::size_t size, std::size_t* got) {
    auto* link = static_cast<Link*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    *got = 0;
    if (size == 0) return 0;
    if (link->early_at < link->early.size()) {
        const std::size_t n = std::min(size, link->early.size() - link->early_at);
        std::memcpy(out, link->early.data() + link->early_at, n);
        link->early_at += n;
        if (link->early_at == link->early.size()) std::string().swap(link->early), link->early_at = 0;
        link->drained = false;
        *got = n;
        return 1;
    }
    ::iovec part{out, size};
    alignas(::cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    for (;;) {
        ::msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ::ssize_t n = ::recvmsg(link->fd, &message, 0);
        ++link->reads;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                link->drained = true;
                BIO_set_retry_read(bio);
            }
            return 0;
        }
        if (n == 0) {
            link->drained = true;
            link->eof = true;
            errno = 0;
            return 0;
        }
        link->drained = false;
        for (::cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_TCP || c->cmsg_type != TCP_CM_INQ) continue;
            int left = 0;
            std::memcpy(&left, CMSG_DATA(c), sizeof left);
            link->drained = left == 0;
        }
        *got = static_cast<std::size_t>(n);
        return 1;
    }
}

int link_write(BIO* bio, const char* data, std::size_t size, std::size_t* done) {
    auto* link = static_cast<Link*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    *done = 0;
    for (;;) {
        // MSG_NOSIGNAL: a peer gone is an error to report, not a signal to the process.
        const ::ssize_t n = ::send(link->fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
            return 0;
        }
        *done = static_cast<std::size_t>(n);
        return 1;
    }
}

long link_ctrl(BIO* bio, int cmd, long, void* ptr) {
    auto* link = static_cast<Link*>(BIO_get_data(bio));
    switch (cmd) {
        case BIO_CTRL_FLUSH: return 1;
        case BIO_CTRL_EOF: return link->eof ? 1 : 0;
        case BIO_CTRL_PENDING: return static_cast<long>(link->early.size() - link->early_at);
        case BIO_C_GET_FD:
            if (ptr != nullptr) *static_cast<int*>(ptr) = link->fd;
            return link->fd;
        default: return 0;
    }
}

int link_create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* link_method() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                     "korvel socket");
        if (m == nullptr || BIO_meth_set_read_ex(m, link_read) != 1 || BIO_meth_set_write_ex(m, link_write) != 1 ||
            BIO_meth_set_ctrl(m, link_ctrl) != 1 || BIO_meth_set_create(m, link_create) != 1) {
            BIO_meth_free(m);
            return static_cast<BIO_METHOD*>(nullptr);
        }
        return m;
    }();
    return method;
}

Link* link_of(SSL* ssl) { return static_cast<Link*>(BIO_get_data(SSL_get_rbio(ssl))); }

// OpenSSL's answer to a step that did not succeed, with the error queue emptied. Errors read
// as Asio's TLS stream reports them, so that the logs and Beast see the same codes.
Attempt outcome(SSL* ssl, int result, int saved_errno) {
    Attempt a;
    const int kind = SSL_get_error(ssl, result);
    const unsigned long code = ERR_get_error();
    switch (kind) {
        case SSL_ERROR_WANT_READ: a.want = Want::read; break;
        case SSL_ERROR_WANT_WRITE: a.want = Want::write; break;
        case SSL_ERROR_ZERO_RETURN: a.ec = asio::error::eof; break;
        case SSL_ERROR_SYSCALL:
            if (code != 0)
                a.ec = {static_cast<int>(code), asio::error::get_ssl_category()};
            else if (saved_errno != 0)
                a.ec = {saved_errno, asio::error::get_system_category()};
            else
                a.ec = asio::ssl::error::stream_truncated;
            break;
        default:
            if (ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
                a.ec = asio::ssl::error::stream_truncated;
            else if (code != 0)
                a.ec = {static_cast<int>(code), asio::error::get_ssl_category()};
            else
                a.ec = asio::error::fault;
            break;
    }
    if (code != 0) ERR_clear_error();
    return a;
}

// OpenSSL reads the reason of a failure from the thread's error queue, which must be empty
// before each step; it is emptied after every failure, so this rarely has work to do.
void clear_errors() {
    if (ERR_peek_error() != 0) ERR_clear_error();
}

}  // namespace

Attempt read(SSL* ssl, void* data, std::size_t size) {
    char* out = static_cast<char*>(data);
    Link* link = link_of(ssl);
    std::size_t total = 0;
    // Only a read of the socket made now says whether it is empty now: bytes that came after
    // an earlier one (in the handshake, say) may have had their readiness event already.
    const unsigned reads_before = link->reads;
    clear_errors();
    for (;;) {
        std::size_t n = 0;
        errno = 0;
        const int r = SSL_read_ex(ssl, out + total, size - total, &n);
        if (r == 1) {
            total += n;
            if (total == size) return {Want::nothing, {}, total, false};
            if (!SSL_has_pending(ssl) && link->drained && link->reads != reads_before)
                return {Want::nothing, {}, total, true};
            continue;
        }
        Attempt a = outcome(ssl, r, errno);
        if (total == 0) return a;
        // What was read goes up now; a failure after it is met again by the next read, since
        // OpenSSL keeps failing once it has.
        return {Want::nothing, {}, total, a.want == Want::read};
    }
}

Attempt write(SSL* ssl, const void* data, std::size_t size) {
    clear_errors();
    std::size_t n = 0;
    errno = 0;
    const int r = SSL_write_ex(ssl, data, size, &n);
    if (r == 1) return {Want::nothing, {}, n, false};
    return outcome(ssl, r, errno);
}

Attempt handshake(SSL* ssl) {
    clear_errors();
    errno = 0;
    const int r = SSL_do_handshake(ssl);
    if (r == 1) return {};
    return outcome(ssl, r, errno);
}

Attempt shutdown(SSL* ssl) {
    clear_errors();
    errno = 0;
    int r = SSL_shutdown(ssl);
    if (r == 0) {
        // Ours is sent; now the peer's.
        errno = 0;
        r = SSL_shutdown(ssl);
    }
    if (r == 1) return {};
    return outcome(ssl, r, errno);
}

SSL* attach(asio::ssl::context& tls, int fd, std::unique_ptr<Link>& link, std::string early) {
    const auto fail = [](const char* what) {
        const unsigned long code = ERR_get_error();
        ERR_clear_error();
        throw boost::system::system_error(
            code != 0 ? boost::system::error_code(static_cast<int>(code), asio::error::get_ssl_category())
                      : boost::system::error_code(asio::error::no_memory),
            what);
    };
    const BIO_METHOD* method = link_method();
    if (method == nullptr) fail("TLS socket BIO");
    link = std::make_unique<Link>();
    link->fd = fd;
    link->early = std::move(early);
    SSL* ssl = SSL_new(tls.native_handle());
    if (ssl == nullptr) fail("SSL_new");
    BIO* bio = BIO_new(method);
    if (bio == nullptr) {
        SSL_free(ssl);
        fail("BIO_new");
    }
    BIO_set_data(bio, link.get());
    SSL_set_bio(ssl, bio, bio);  // one reference, for both directions
    SSL_set_accept_state(ssl);
    // OpenSSL reads all the socket holds in one call instead of a record header and then its
    // body. Partial writes let a large message go out record by record; a write retried after
    // a full socket may come from a buffer that has moved. Buffers are kept between records:
    // freeing them whenever empty means two 17 KiB allocations per relay.
    SSL_set_read_ahead(ssl, 1);
    SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_clear_mode(ssl, SSL_MODE_RELEASE_BUFFERS);
    // A client may not renegotiate (TLS 1.2; TLS 1.3 has no renegotiation at all).
    SSL_set_options(ssl, SSL_OP_NO_RENEGOTIATION);
    return ssl;
}

void release(SSL* ssl, std::unique_ptr<Link>& link) {
    SSL_free(ssl);
    link.reset();
}

}  // namespace tls_detail

TlsSocket::TlsSocket(next_layer_type&& socket, asio::ssl::context& tls, std::string early)
    : socket_(std::move(socket)) {
    boost::system::error_code ec;
    // The descriptor is read and written by OpenSSL directly: it must never block.
    socket_.non_blocking(true, ec);
    if (ec) throw boost::system::system_error(ec, "non-blocking socket");
    const int on = 1;
    ::setsockopt(socket_.native_handle(), SOL_TCP, TCP_INQ, &on, sizeof on);
    ssl_ = tls_detail::attach(tls, socket_.native_handle(), link_, std::move(early));
}

TlsSocket::~TlsSocket() { tls_detail::release(ssl_, link_); }

boost::system::error_code TlsSocket::probe_closed() {
    char byte;
    const ::ssize_t n = ::recv(socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return asio::error::eof;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        return {errno, asio::error::get_system_category()};
    return {};
}

void teardown(boost::beast::role_type role, TlsSocket& stream, boost::system::error_code& ec) {
    boost::beast::websocket::teardown(role, stream.next_layer(), ec);
}

}  // namespace korvel::rooms
