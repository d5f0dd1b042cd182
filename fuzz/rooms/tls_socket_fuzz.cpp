// The room server's TLS stream on the socket, fed arbitrary bytes by its peer. The first byte
// chooses when they come, the second how many of them were read before TLS (as after a PROXY
// header):
//   0  instead of a handshake: the handshake must fail or finish, never hang or crash;
//   1  in the clear after a real handshake, where records are expected;
//   2  as the application data of real records after a real handshake, which the stream must
//      hand up exactly, then the peer's close_notify, read as the end of the stream.
// The peer is OpenSSL on the other end of a socket pair, driven in step with the stream's I/O
// context; a peer that goes ends every run.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <fcntl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fuzz_support.hpp"
#include "rooms/front/tls_socket.hpp"

namespace {

namespace asio = boost::asio;
using korvel::fuzz::check;
using korvel::rooms::TlsSocket;
using Error = boost::system::error_code;

// A server context with a throw-away key and a self-signed certificate, made once per process.
asio::ssl::context& server_tls() {
    static asio::ssl::context tls = [] {
        asio::ssl::context c(asio::ssl::context::tls_server);
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
        X509_set_issuer_name(cert, X509_get_subject_name(cert));
        X509_sign(cert, key, EVP_sha256());
        check(SSL_CTX_use_certificate(c.native_handle(), cert) == 1, "certificate taken");
        check(SSL_CTX_use_PrivateKey(c.native_handle(), key) == 1, "key taken");
        X509_free(cert);
        EVP_PKEY_free(key);
        return c;
    }();
    return tls;
}

SSL_CTX* client_tls() {
    static SSL_CTX* const ctx = SSL_CTX_new(TLS_client_method());  // the peer checks nothing
    return ctx;
}

struct Run {
    asio::io_context ioc{1};
    std::unique_ptr<TlsSocket> stream;
    int peer = -1;
    SSL* client = nullptr;

    Run(std::string early) {
        int fds[2];
        check(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0, "socket pair");
        TlsSocket::next_layer_type socket(ioc);
        socket.assign(asio::ip::tcp::v4(), fds[0]);
        stream = std::make_unique<TlsSocket>(std::move(socket), server_tls(), std::move(early));
        peer = fds[1];
        ::fcntl(peer, F_SETFL, ::fcntl(peer, F_GETFL) | O_NONBLOCK);  // the peer never blocks the run
    }
    ~Run() {
        stream.reset();
        if (client != nullptr) SSL_free(client);
        ::close(peer);
    }

    // A real handshake, the peer and the stream taking turns; false if it did not complete.
    bool handshake() {
        client = SSL_new(client_tls());
        SSL_set_fd(client, peer);
        std::optional<Error> done;
        stream->async_handshake([&](Error ec) { done = ec; });
        bool client_done = false;
        for (int turn = 0; turn < 100 && !(done && client_done); ++turn) {
            if (!client_done) {
                const int r = SSL_connect(client);
                if (r == 1)
                    client_done = true;
                else if (SSL_get_error(client, r) != SSL_ERROR_WANT_READ)
                    return false;
            }
            ioc.restart();
            ioc.poll();
        }
        return done && !*done && client_done;
    }

    // Reads until the stream ends; what was read.
    std::string read_all(Error& end) {
        std::string got;
        std::string buffer(1000, '\0');
        bool over = false;
        std::function<void()> next = [&] {
            stream->async_read_some(asio::buffer(buffer), [&](Error ec, std::size_t n) {
                got.append(buffer.data(), n);
                if (ec) {
                    end = ec;
                    over = true;
                    return;
                }
                next();
            });
        };
        next();
        ioc.restart();
        ioc.run();
        check(over, "the read ended with the peer gone");
        return got;
    }
};

void send_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ::ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > 16 * 1024) return 0;
    const unsigned mode = data[0] % 3;
    const std::size_t early = std::min<std::size_t>(data[1], size - 2);
    data += 2;
    size -= 2;
    if (mode == 0) {
        Run run(std::string(reinterpret_cast<const char*>(data), early));
        send_all(run.peer, data + early, size - early);
        ::shutdown(run.peer, SHUT_WR);
        std::optional<Error> done;
        run.stream->async_handshake([&](Error ec) { done = ec; });
        run.ioc.run();
        check(done.has_value(), "the handshake ended");
        return 0;
    }
    Run run("");
    if (!run.handshake()) return 0;
    if (mode == 1) {
        send_all(run.peer, data, size);
        ::shutdown(run.peer, SHUT_WR);
        Error end;
        run.read_all(end);
        check(static_cast<bool>(end), "the stream ended with an error or the end of the stream");
        return 0;
    }
    const std::string sent(reinterpret_cast<const char*>(data), size);
    std::size_t at = 0;
    while (at < sent.size()) {
        std::size_t n = 0;
        if (SSL_write_ex(run.client, sent.data() + at, sent.size() - at, &n) != 1) return 0;
        at += n;
    }
    SSL_shutdown(run.client);
    ::shutdown(run.peer, SHUT_WR);
    Error end;
    const std::string got = run.read_all(end);
    check(got == sent, "the application data is handed up exactly");
    check(end == asio::error::eof, "the close_notify reads as the end of the stream");
    return 0;
}
