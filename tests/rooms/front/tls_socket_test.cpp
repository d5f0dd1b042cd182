// The room server's TLS stream on the socket, against independent clients (Asio's own TLS
// stream and OpenSSL driven by hand, each on its own thread): handshakes with and without
// bytes read before TLS, records of every size through one read, bursts that must each wake
// the read waiting on an emptied socket, a record kept from the handshake that must not hide
// bytes arrived since, a write held up by a peer that does not read, peers that close in the
// middle of a record, a renegotiation attempt, the handshake cut at its deadline, and Beast's
// WebSocket over it to its closing handshake.
// Real TCP on 127.0.0.1, one I/O thread as in the server; every run is bounded.
#include <boost/asio/basic_socket_acceptor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rooms/front/tls.hpp"
#include "rooms/front/tls_socket.hpp"
#include "support/pki.hpp"

namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using korvel::rooms::TlsSocket;
using korvel::test::test_pki;
using namespace std::chrono_literals;
using Acceptor = asio::basic_socket_acceptor<tcp, TlsSocket::executor_type>;
using Error = boost::system::error_code;

std::string pattern(std::size_t n, unsigned seed = 0) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251 + seed) % 26);
    return s;
}

ssl::context client_tls(int max_version = 0) {
    ssl::context c(ssl::context::tls_client);
    c.load_verify_file(test_pki().ca_cert.string());
    c.set_verify_mode(ssl::verify_peer);
    if (max_version != 0) SSL_CTX_set_max_proto_version(c.native_handle(), max_version);
    return c;
}

// The client side: a blocking Asio TLS stream on its own thread and I/O context.
struct Client {
    asio::io_context ioc;
    ssl::context tls;
    ssl::stream<tcp::socket> stream;
    std::thread thread;

    explicit Client(int max_version = 0) : tls(client_tls(max_version)), stream(ioc, tls) {}
    ~Client() {
        if (thread.joinable()) thread.join();
    }
    tcp::socket& raw() { return stream.next_layer(); }
    void run(std::function<void(Client&)> work) {
        thread = std::thread([this, work = std::move(work)] {
            try {
                work(*this);
            } catch (const std::exception&) {
                // The server's side says what went wrong; a client cut off is expected in some cases.
            }
        });
    }
};

// The server's side: one accepted connection under a TlsSocket, on an I/O context the test
// runs for a bounded time.
struct Server {
    asio::io_context ioc{1};
    std::shared_ptr<ssl::context> tls = korvel::rooms::load_tls(test_pki().server_cert, test_pki().server_key);
    Acceptor acceptor{ioc, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
    std::unique_ptr<TlsSocket> stream;

    std::uint16_t port() const { return acceptor.local_endpoint().port(); }
    void connect(Client& c) { c.raw().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port())); }
    // Accepts, having first read `early` bytes in the clear, as after a PROXY header.
    void accept(std::size_t early = 0, int send_buffer = 0) {
        auto socket = acceptor.accept();
        if (send_buffer != 0) socket.set_option(asio::socket_base::send_buffer_size(send_buffer));
        std::string before(early, '\0');
        if (early != 0) asio::read(socket, asio::buffer(before));
        stream = std::make_unique<TlsSocket>(std::move(socket), *tls, std::move(before));
    }
    Error handshake() {
        std::optional<Error> result;
        stream->async_handshake([&](Error ec) { result = ec; });
        ioc.restart();
        while (!result && ioc.run_one_for(10s) != 0) {
        }
        return result.value_or(asio::error::timed_out);
    }
    // One read into `buffer`, waited for ten seconds at most: its outcome (none when it did
    // not end) and how many bytes it gave.
    struct Read {
        std::optional<Error> result;
        std::size_t n = std::size_t(-1);  // until the read ends
    };
    Read read_once(std::string& buffer) {
        Read r;
        stream->async_read_some(asio::buffer(buffer), [&](Error ec, std::size_t got) {
            r.result = ec;
            r.n = got;
        });
        ioc.restart();
        while (!r.result && ioc.run_one_for(10s) != 0) {
        }
        return r;
    }
};

// Each case: a handshake, then messages of every size sent by the client, read by the server
// and written back whole. Large messages span many records.
struct HandshakeCase {
    const char* name;
    int max_version;
    std::size_t early;
};

TEST(TlsSocket, HandshakesAndCarriesMessagesOfEverySize) {
    const HandshakeCase cases[] = {
        {"TLS 1.3", 0, 0},
        {"TLS 1.2", TLS1_2_VERSION, 0},
        {"TLS 1.3, the first bytes read before TLS", 0, 11},
        {"TLS 1.2, a whole record header read before TLS", TLS1_2_VERSION, 5},
    };
    const std::size_t sizes[] = {1, 100, 16383, 16384, 16385, 100000, 1000000};
    std::string sent;
    for (std::size_t i = 0; i < std::size(sizes); ++i) sent += pattern(sizes[i], static_cast<unsigned>(i));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Server server;
        Client client(c.max_version);
        server.connect(client);
        std::promise<std::string> echoed;
        client.run([&](Client& cl) {
            cl.stream.handshake(ssl::stream_base::client);
            asio::write(cl.stream, asio::buffer(sent));
            std::string back(sent.size(), '\0');
            asio::read(cl.stream, asio::buffer(back));
            echoed.set_value(back);
        });
        server.accept(c.early);
        ASSERT_FALSE(server.handshake());

        std::string got;
        std::string buffer(64 * 1024, '\0');
        std::optional<Error> written;
        std::function<void()> read = [&] {
            server.stream->async_read_some(asio::buffer(buffer), [&](Error ec, std::size_t n) {
                ASSERT_FALSE(ec) << ec.message();
                got.append(buffer.data(), n);
                if (got.size() < sent.size()) return read();
                asio::async_write(*server.stream, asio::buffer(got), [&](Error wec, std::size_t) { written = wec; });
            });
        };
        read();
        server.ioc.restart();
        while (!written && server.ioc.run_one_for(30s) != 0) {
        }
        ASSERT_TRUE(written);
        EXPECT_FALSE(*written) << written->message();
        EXPECT_TRUE(got == sent);
        auto future = echoed.get_future();
        ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
        EXPECT_TRUE(future.get() == sent);
    }
}

// Records that wait in the socket together are all handed up by one read: the relay parses
// every complete frame before it waits again.
TEST(TlsSocket, OneReadTakesEveryCompleteRecordWaiting) {
    Server server;
    Client client;
    server.connect(client);
    std::string sent;
    std::size_t on_the_wire = 0;
    std::promise<void> go, all_sent;
    client.run([&](Client& cl) {
        cl.stream.handshake(ssl::stream_base::client);
        go.get_future().wait();  // not before the server's handshake, which might read some ahead
        for (unsigned i = 0; i < 40; ++i) {
            const std::string one = pattern(90 + i, i);
            asio::write(cl.stream, asio::buffer(one));  // a record each
            sent += one;
            on_the_wire += 5 + one.size() + 1 + 16;  // TLS 1.3: header, content type, AEAD tag
        }
        all_sent.set_value();
    });
    server.accept();
    ASSERT_FALSE(server.handshake());
    go.set_value();
    all_sent.get_future().wait();
    // Loopback may hand the bytes over a little later than the client's write returns.
    const int fd = server.stream->lowest_layer().native_handle();
    for (int i = 0; i < 10000; ++i) {
        int waiting = 0;
        ::ioctl(fd, FIONREAD, &waiting);
        if (static_cast<std::size_t>(waiting) >= on_the_wire) break;
        std::this_thread::sleep_for(1ms);
    }

    std::string buffer(64 * 1024, '\0');
    const auto [result, n] = server.read_once(buffer);
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    ASSERT_EQ(n, sent.size());
    EXPECT_EQ(buffer.substr(0, n), sent);
}

// A peer that stops reading: the server's write stops with the socket full, neither failing
// nor finishing, and resumes when the peer reads again; every byte arrives, in order.
TEST(TlsSocket, AWriteToAFullSocketWaitsAndThenCompletesInOrder) {
    Server server;
    Client client;
    // A small receive window, set before connecting: the kernel does not grow it then.
    client.raw().open(tcp::v4());
    client.raw().set_option(asio::socket_base::receive_buffer_size(32 * 1024));
    server.connect(client);
    const std::string sent = pattern(4 * 1024 * 1024, 3);
    std::promise<void> go;
    std::promise<std::string> received;
    client.run([&](Client& cl) {
        cl.stream.handshake(ssl::stream_base::client);
        go.get_future().wait();
        std::string back(sent.size(), '\0');
        asio::read(cl.stream, asio::buffer(back));
        received.set_value(back);
    });
    server.accept(0, 16 * 1024);
    ASSERT_FALSE(server.handshake());

    std::optional<Error> done;
    std::size_t written = 0;
    asio::async_write(*server.stream, asio::buffer(sent), [&](Error ec, std::size_t n) {
        done = ec;
        written = n;
    });
    server.ioc.restart();
    server.ioc.run_for(300ms);
    EXPECT_FALSE(done) << "a write of 4 MiB finished while its peer read nothing";

    go.set_value();
    server.ioc.restart();
    while (!done && server.ioc.run_one_for(30s) != 0) {
    }
    ASSERT_TRUE(done);
    EXPECT_FALSE(*done) << done->message();
    EXPECT_EQ(written, sent.size());
    auto future = received.get_future();
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(future.get() == sent);
}

// A read that empties the socket tells the reactor so, and the next read waits for the next
// readiness event without trying the socket first. What can go wrong with that is a lost
// wake-up: records, or the end of the stream, that arrive while the reactor believes the socket
// empty, and a read left waiting for ever. Each case: bursts written by the client (a TLS
// record or more each), read on the server through a small buffer until the stream ends, then
// the client's end of the stream.
struct WakeCase {
    const char* name;
    std::vector<std::size_t> bursts;
    std::chrono::milliseconds pause;  // after each burst: the reader empties the socket and waits
    bool close_notify;                // the client ends TLS cleanly, or just closes TCP
};

TEST(TlsSocket, EveryBurstWakesTheWaitingReadAndTheEndOfTheStreamEndsIt) {
    constexpr std::size_t BUFFER = 512;
    const std::vector<std::size_t> around = {1,     100,   BUFFER - 1, BUFFER, BUFFER + 1, 3 * BUFFER,
                                             16383, 16384, 16385,      40000,  7};
    const WakeCase cases[] = {
        {"bursts of every size around the buffer and a record, then close_notify", around, 20ms, true},
        {"the same, then the connection closed without close_notify", around, 20ms, false},
        // No pauses: records land while reads complete, between a short read and the next
        // read's start, and while it waits.
        {"20,000 small records racing the reader", std::vector<std::size_t>(20000, 37), 0ms, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string sent;
        for (std::size_t i = 0; i < c.bursts.size(); ++i) sent += pattern(c.bursts[i], static_cast<unsigned>(i));
        Server server;
        Client client;
        server.connect(client);
        client.run([&](Client& cl) {
            cl.stream.handshake(ssl::stream_base::client);
            std::size_t at = 0;
            for (const auto n : c.bursts) {
                asio::write(cl.stream, asio::buffer(sent.data() + at, n));
                at += n;
                if (c.pause > 0ms) std::this_thread::sleep_for(c.pause);
            }
            // Either way the client then waits until the test closes the server's socket once
            // its read has ended (closing first would reset the connection, as the server's
            // session tickets lie unread): for the server's close_notify, which never comes, or
            // for the end of the stream.
            Error ignored;
            if (c.close_notify) {
                cl.stream.shutdown(ignored);
            } else {
                cl.raw().shutdown(tcp::socket::shutdown_send, ignored);
                char byte;
                while (!ignored) cl.raw().read_some(asio::buffer(&byte, 1), ignored);
            }
            cl.raw().close();
        });
        server.accept();
        ASSERT_FALSE(server.handshake());

        std::string got;
        std::string buffer(BUFFER, '\0');
        std::optional<Error> end;
        std::function<void()> read = [&] {
            server.stream->async_read_some(asio::buffer(buffer), [&](Error ec, std::size_t n) {
                got.append(buffer.data(), n);
                if (ec) {
                    end = ec;
                    return;
                }
                read();
            });
        };
        read();
        server.ioc.restart();
        while (!end && server.ioc.run_one_for(30s) != 0) {
        }
        server.stream->lowest_layer().close();
        ASSERT_TRUE(end) << "a read was left waiting after " << got.size() << " of " << sent.size() << " bytes";
        EXPECT_EQ(*end, c.close_notify ? Error(asio::error::eof) : Error(ssl::error::stream_truncated))
            << end->message();
        ASSERT_EQ(got.size(), sent.size());
        EXPECT_TRUE(got == sent);
    }
}

// The last bytes of a handshake may bring the client's first record with them: OpenSSL keeps it,
// and the handshake's read of the socket left the socket empty. Bytes that arrive afterwards
// have their readiness event, seen by the reactor while no read waits. The first read then
// hands up the kept record without reading the socket: it must not say the socket is empty
// (that was the handshake's read), or the next read waits for an event that has already gone
// by, and the session hangs with bytes in its socket. The client is OpenSSL by hand on memory
// BIOs, so that its Finished and its first record leave in one send; its second record is sent
// once the server's handshake is done.
TEST(TlsSocket, ARecordKeptFromTheHandshakeDoesNotHideBytesThatArrivedSince) {
    const std::string first = pattern(100, 1);
    const std::string second = pattern(200, 2);
    Server server;
    Client client;
    server.connect(client);
    std::promise<void> handshaken, finished;
    client.run([&](Client& cl) {
        const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(cl.tls.native_handle()), &SSL_free);
        BIO* in = BIO_new(BIO_s_mem());
        BIO* out = BIO_new(BIO_s_mem());
        SSL_set_bio(ssl.get(), in, out);
        SSL_set_connect_state(ssl.get());
        // All that OpenSSL has written since the last send, in one send.
        const auto send = [&] {
            std::string bytes(BIO_ctrl_pending(out), '\0');
            if (BIO_read(out, bytes.data(), static_cast<int>(bytes.size())) > 0)
                asio::write(cl.raw(), asio::buffer(bytes));
        };
        int r = 0;
        while ((r = SSL_do_handshake(ssl.get())) != 1 && SSL_get_error(ssl.get(), r) == SSL_ERROR_WANT_READ) {
            send();
            char bytes[4096];
            const std::size_t n = cl.raw().read_some(asio::buffer(bytes));
            BIO_write(in, bytes, static_cast<int>(n));
        }
        if (r == 1) {
            SSL_write(ssl.get(), first.data(), static_cast<int>(first.size()));
            send();  // the Finished and the first record together
            if (handshaken.get_future().wait_for(10s) == std::future_status::ready) {
                SSL_write(ssl.get(), second.data(), static_cast<int>(second.size()));
                send();
            }
        }
        // Open until the server has read: a close with its session tickets unread resets.
        finished.get_future().wait_for(10s);
        cl.raw().close();
    });
    server.accept();
    ASSERT_FALSE(server.handshake());
    ASSERT_TRUE(SSL_has_pending(server.stream->native_handle())) << "the first record did not come with the handshake";
    handshaken.set_value();

    // The second record in the server's socket (one send, so whole once any of it is there),
    // then the reactor run once with no read waiting: it takes that record's readiness event.
    const int fd = server.stream->lowest_layer().native_handle();
    int waiting = 0;
    for (int i = 0; i < 10000 && waiting == 0; ++i) {
        ::ioctl(fd, FIONREAD, &waiting);
        if (waiting == 0) std::this_thread::sleep_for(1ms);
    }
    ASSERT_GT(waiting, 0) << "the second record never arrived";
    {
        const auto busy = asio::make_work_guard(server.ioc);
        server.ioc.restart();
        server.ioc.poll();
    }

    const std::string sent = first + second;
    std::string got;
    std::string buffer(4096, '\0');
    std::optional<Error> failed;
    std::function<void()> read = [&] {
        server.stream->async_read_some(asio::buffer(buffer), [&](Error ec, std::size_t n) {
            got.append(buffer.data(), n);
            if (ec) {
                failed = ec;
                return;
            }
            if (got.size() < sent.size()) read();
        });
    };
    read();
    server.ioc.restart();
    while (got.size() < sent.size() && !failed && server.ioc.run_one_for(5s) != 0) {
    }
    finished.set_value();
    EXPECT_FALSE(failed) << failed.value_or(Error()).message();
    ASSERT_EQ(got.size(), sent.size()) << "a read was left waiting after " << got.size() << " of " << sent.size()
                                       << " bytes";
    EXPECT_TRUE(got == sent);
}

// A peer that goes in the middle of a record, during the handshake or after it, by closing or
// by a reset: the waiting operation ends with an error, without data.
struct CutCase {
    const char* name;
    bool after_handshake;
    std::string bytes;  // sent in the clear before going
    bool reset;
};

TEST(TlsSocket, APeerGoneInTheMiddleOfARecordEndsTheOperation) {
    const std::string client_hello_start("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
    const CutCase cases[] = {
        {"half a ClientHello, then end of stream", false, client_hello_start, false},
        {"half a ClientHello, then a reset", false, client_hello_start, true},
        {"three bytes of a record header, then end of stream", true, std::string("\x17\x03\x03", 3), false},
        {"a header announcing 100 bytes and 40 of them, then a reset", true,
         std::string("\x17\x03\x03\x00\x64", 5) + pattern(40), true},
        {"nothing, then end of stream", true, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Server server;
        Client client;
        server.connect(client);
        client.run([&](Client& cl) {
            if (c.after_handshake) cl.stream.handshake(ssl::stream_base::client);
            asio::write(cl.raw(), asio::buffer(c.bytes));
            if (c.reset) cl.raw().set_option(asio::socket_base::linger(true, 0));
            cl.raw().close();
        });
        server.accept();
        if (!c.after_handshake) {
            EXPECT_TRUE(server.handshake());
            continue;
        }
        ASSERT_FALSE(server.handshake());
        std::string buffer(4096, '\0');
        const auto [result, n] = server.read_once(buffer);
        ASSERT_TRUE(result);
        EXPECT_TRUE(*result);
        EXPECT_EQ(n, 0u);
    }
}

// TLS 1.2 lets a client ask for a new handshake in the middle of a connection; ours is
// refused: the client's attempt fails and the server's read ends with an error, not data.
TEST(TlsSocket, AClientRenegotiationIsRefused) {
    Server server;
    Client client(TLS1_2_VERSION);
    server.connect(client);
    std::promise<int> renegotiated;
    // OpenSSL by hand on the blocking socket: Asio's stream would not let the client ask.
    client.run([&](Client& cl) {
        SSL* ssl = SSL_new(cl.tls.native_handle());
        SSL_set_fd(ssl, static_cast<int>(cl.raw().native_handle()));
        int done = -1;
        if (SSL_connect(ssl) == 1 && SSL_renegotiate(ssl) == 1) done = SSL_do_handshake(ssl);
        renegotiated.set_value(done);
        SSL_free(ssl);
        cl.raw().close();
    });
    server.accept();
    ASSERT_FALSE(server.handshake());
    EXPECT_EQ(std::string(SSL_get_version(server.stream->native_handle())), "TLSv1.2");

    std::string buffer(4096, '\0');
    const auto [result, n] = server.read_once(buffer);
    auto future = renegotiated.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_NE(future.get(), 1) << "the client renegotiated";
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result);
    EXPECT_EQ(n, 0u);
}

// The handshake deadline closes the socket under a waiting handshake (as the session's timer
// does): the handshake ends at once with operation_aborted, whatever the client had sent.
TEST(TlsSocket, TheDeadlineEndsAWaitingHandshake) {
    const std::string client_hello_start("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
    for (const std::string& bytes : {std::string(), client_hello_start}) {
        SCOPED_TRACE(bytes.size());
        Server server;
        Client client;
        server.connect(client);
        std::promise<void> release;
        client.run([&](Client& cl) {
            asio::write(cl.raw(), asio::buffer(bytes));
            release.get_future().wait();
        });
        server.accept();
        std::optional<Error> result;
        server.stream->async_handshake([&](Error ec) { result = ec; });
        asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>,
                                   TlsSocket::executor_type>
            deadline(server.ioc.get_executor(), 100ms);
        deadline.async_wait([&](Error) {
            Error ignored;
            server.stream->lowest_layer().close(ignored);
        });
        while (!result && server.ioc.run_one_for(10s) != 0) {
        }
        release.set_value();
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, asio::error::operation_aborted);
    }
}

}  // namespace
