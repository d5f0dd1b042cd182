// The session's socket skips the read that would find an empty socket after a read that
// emptied it. What can go wrong with that is a lost wake-up: bytes, or the end of the stream,
// that arrive while the reactor believes the socket empty, and a read left waiting for ever.
// Real TCP on 127.0.0.1, one I/O thread as in the server, and a bounded run: a hang fails, it
// does not block.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "rooms/front/drain_aware_socket.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Socket = korvel::rooms::DrainAwareSocket<asio::io_context::executor_type>;
using namespace std::chrono_literals;

// A connected pair: `reader` of the kind under test, `writer` a plain blocking socket driven
// from another thread.
struct Pair {
    asio::io_context ioc{1};
    asio::io_context writer_ioc;
    Socket reader{ioc.get_executor()};
    tcp::socket writer{writer_ioc};

    Pair() {
        tcp::acceptor acceptor(writer_ioc, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        writer.connect(acceptor.local_endpoint());
        tcp::socket accepted(writer_ioc);
        acceptor.accept(accepted);
        reader = Socket(ioc.get_executor(), tcp::v4(), accepted.release());
        reader.ask_for_drain_hint();
        writer.set_option(tcp::no_delay(true));
    }
};

// Reads with `buffer_size` until `total` bytes or end of file; what was read, in order.
struct Reader {
    Socket& socket;
    std::string buffer;
    std::string got;
    boost::system::error_code end;

    Reader(Socket& s, std::size_t buffer_size) : socket(s), buffer(buffer_size, '\0') {}

    void start() {
        socket.async_read_some(asio::buffer(buffer), [this](boost::system::error_code ec, std::size_t n) {
            got.append(buffer.data(), n);
            if (ec) {
                end = ec;
                return;
            }
            start();
        });
    }
};

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

// Bytes sent in bursts of every size around the read buffer's, with pauses that let the
// reader empty the socket and queue its next read before the next burst lands: each burst
// must wake that read. Then end of file, after a short read, must end it.
TEST(DrainAwareSocket, EveryBurstWakesTheWaitingReadAndEndOfFileEndsIt) {
    constexpr std::size_t BUFFER = 512;
    const std::size_t sizes[] = {1, 100, BUFFER - 1, BUFFER, BUFFER + 1, 3 * BUFFER, 40000, 7};
    Pair p;
    Reader reader(p.reader, BUFFER);
    reader.start();

    std::string sent;
    for (const auto n : sizes) sent += pattern(n);
    std::thread writer([&] {
        std::size_t at = 0;
        for (const auto n : sizes) {
            asio::write(p.writer, asio::buffer(sent.data() + at, n));
            at += n;
            std::this_thread::sleep_for(20ms);
        }
        p.writer.shutdown(tcp::socket::shutdown_send);
    });
    p.ioc.run_for(10s);
    writer.join();

    EXPECT_EQ(reader.end, asio::error::eof);
    ASSERT_EQ(reader.got.size(), sent.size());
    EXPECT_EQ(reader.got, sent);
}

// Many small writes racing the reader (no pauses): bytes land while reads complete, between a
// short read and the next read's start, and while it waits. None is lost or left unread.
TEST(DrainAwareSocket, SmallWritesRacingTheReaderAllArrive) {
    Pair p;
    Reader reader(p.reader, 4096);
    reader.start();

    const std::string one = pattern(37);
    std::string sent;
    for (int i = 0; i < 20000; ++i) sent += one;
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            asio::write(p.writer, asio::buffer(one));
            if (i % 1000 == 0) std::this_thread::sleep_for(1ms);
        }
        p.writer.shutdown(tcp::socket::shutdown_send);
    });
    p.ioc.run_for(20s);
    writer.join();

    EXPECT_EQ(reader.end, asio::error::eof);
    EXPECT_EQ(reader.got.size(), sent.size());
    EXPECT_TRUE(reader.got == sent);
}

// A reset that comes with the last bytes: either the waiting read reports it, or the probe
// the keep-alive sweep makes of a quiet connection does.
TEST(DrainAwareSocket, AResetAfterTheLastBytesIsSeen) {
    Pair p;
    Reader reader(p.reader, 4096);
    reader.start();
    const std::string bytes = pattern(300);
    asio::write(p.writer, asio::buffer(bytes));
    p.writer.set_option(asio::socket_base::linger(true, 0));  // close with a reset
    p.writer.close();
    p.ioc.run_for(300ms);

    EXPECT_EQ(reader.got, bytes);
    const auto seen = reader.end ? reader.end : p.reader.probe_closed();
    EXPECT_EQ(seen, asio::error::connection_reset);
}

}  // namespace
