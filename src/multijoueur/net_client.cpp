// The network client's Beast/Asio side: its thread, and the connection that thread serves.
// Everything that instantiates the TLS WebSocket stream or calls OpenSSL lives in this one
// file: it is slow to compile and nothing else needs it.
#include "multijoueur/net_client.hpp"

#include <netdb.h>
#include <pthread.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "multijoueur/net_endpoint.hpp"
#include "multijoueur/net_shared.hpp"
#include "protocol/utf8.hpp"

namespace korvel {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using net::awaitable;
using tcp = net::ip::tcp;
using WsStream = websocket::stream<ssl::stream<beast::tcp_stream>>;
using Shared = NetClient::Shared;

namespace {

constexpr auto AWAIT = net::as_tuple(net::use_awaitable);
// The largest frame accepted: far above any room message, small enough that a hostile
// server cannot make us hold much.
constexpr std::size_t MAX_FRAME = 1 << 20;
// The sender looks at the outgoing queue at least this often; send() wakes it sooner.
constexpr auto SENDER_WAIT = std::chrono::milliseconds(100);

std::chrono::steady_clock::duration seconds(double s) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

[[noreturn]] void fail(boost::system::error_code ec) { throw boost::system::system_error(ec); }

void throw_ssl_error(const char* what) {
    throw boost::system::system_error(
        boost::system::error_code(static_cast<int>(::ERR_get_error()), net::error::get_ssl_category()), what);
}

// A host-name lookup. getaddrinfo cannot be interrupted, so it runs on a thread of its own
// that touches nothing but this object: a client stopped while DNS hangs returns at once and
// leaves the lookup to finish alone. `notify` is cleared before the waiting loop goes away.
struct Lookup {
    std::mutex mutex;
    std::function<void()> notify;
    bool done = false;
    std::vector<tcp::endpoint> endpoints;
    std::string error;
};

void run_lookup(std::shared_ptr<Lookup> l, std::string host, std::string port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
    std::vector<tcp::endpoint> endpoints;
    for (const addrinfo* a = found; rc == 0 && a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
        tcp::endpoint e;
        std::memcpy(e.data(), a->ai_addr, a->ai_addrlen);
        e.resize(a->ai_addrlen);
        endpoints.push_back(e);
    }
    std::lock_guard lock(l->mutex);
    l->endpoints = std::move(endpoints);
    if (rc != 0) l->error = ::gai_strerror(rc);
    l->done = true;
    if (l->notify) l->notify();
}

// Everything a connection holds that stopping it must reach: the lookup, the socket and the
// sender's wait. Lives on the network thread's stack, outside the coroutines that use it.
struct Conn {
    Conn(net::io_context& ioc, Shared& shared, ssl::context& tls, std::shared_ptr<Lookup> started)
        : s(shared), ctx(tls), wake(ioc.get_executor()), lookup_wait(ioc.get_executor()), lookup(std::move(started)) {}
    ~Conn() { forget_lookup(); }

    void abort() {
        aborted = true;
        lookup_wait.cancel();
        wake.cancel();
        // Every pending connect, handshake, read, write and ping ends with an error.
        if (ws) beast::get_lowest_layer(*ws).close();
    }
    void forget_lookup() {
        if (!lookup) return;
        std::lock_guard lock(lookup->mutex);
        lookup->notify = nullptr;
    }

    Shared& s;
    // Made by NetClient::start (see there), kept by the thread for as long as it runs.
    ssl::context& ctx;
    std::optional<WsStream> ws;  // made once the context is set: the stream copies it
    net::steady_timer wake;
    net::steady_timer lookup_wait;
    std::shared_ptr<Lookup> lookup;  // started by NetClient::start, when the host needs one
    bool aborted = false;
};

// True when `host` needs no lookup: it is an address already.
bool is_address(const std::string& host) {
    boost::system::error_code ec;
    net::ip::make_address(host, ec);
    return !ec;
}

// Starts the lookup of the URL's host when it has one to look up; nullptr for an address, or
// for a URL that the network thread will refuse with its own error. Called on the owner's
// thread: a new thread first bears the name of the thread that makes it, and one made on the
// network thread would be seen as a second "korvel-net" until it renamed itself.
std::shared_ptr<Lookup> start_lookup(const std::string& url) {
    Endpoint ep;
    try {
        ep = parse_url(url);
    } catch (const std::exception&) {
        return nullptr;
    }
    if (is_address(ep.host)) return nullptr;
    auto l = std::make_shared<Lookup>();
    std::thread lookup(run_lookup, l, ep.host, ep.port);
    pthread_setname_np(lookup.native_handle(), "korvel-lookup");
    lookup.detach();
    return l;
}

awaitable<std::vector<tcp::endpoint>> resolve(Conn& c, const Endpoint& ep) {
    if (is_address(ep.host)) {
        const auto port = static_cast<unsigned short>(std::stoul(ep.port));
        co_return std::vector<tcp::endpoint>{tcp::endpoint(net::ip::make_address(ep.host), port)};
    }
    if (!c.lookup) fail(net::error::host_not_found);  // start() found no host to look up
    c.lookup_wait.expires_after(seconds(c.s.timing.open_timeout));
    bool wait = false;
    {
        std::lock_guard lock(c.lookup->mutex);
        wait = !c.lookup->done;
        if (wait)
            c.lookup->notify = [ex = c.lookup_wait.get_executor(), &c] {
                net::post(ex, [&c] { c.lookup_wait.cancel(); });
            };
    }
    if (wait) co_await c.lookup_wait.async_wait(AWAIT);
    c.forget_lookup();
    if (c.aborted) fail(net::error::operation_aborted);
    std::lock_guard lock(c.lookup->mutex);
    if (!c.lookup->done) fail(net::error::timed_out);
    if (!c.lookup->error.empty()) throw std::runtime_error(ep.host + ": " + c.lookup->error);
    co_return std::move(c.lookup->endpoints);
}

// One open connection: the receiver, the sender and the keep-alive, each a task on the
// thread's loop, and the end of the connection once one of them stops.
class Session {
public:
    explicit Session(Conn& c)
        : c_(c),
          ws_(*c.ws),
          event_(ws_.get_executor()),
          ping_timer_(ws_.get_executor()),
          pong_timer_(ws_.get_executor()) {}

    // Runs the connection to its end. Throws only when the closing handshake fails.
    awaitable<void> run() {
        auto ex = ws_.get_executor();
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::pong) {
                pong_seen_ = true;
                pong_timer_.cancel();
            }
        });
        net::co_spawn(ex, receive(), [this](std::exception_ptr) { task_ended(receiver_done_); });
        net::co_spawn(ex, send_loop(), [this](std::exception_ptr) { task_ended(sender_done_); });
        net::co_spawn(ex, keep_alive(), [this](std::exception_ptr) { task_ended(pinger_done_); });

        while (!receiver_done_ && !sender_done_ && !pinger_done_) co_await wait_event();

        // Stop the others; whichever ended, how it ended does not matter.
        ending_ = true;
        c_.wake.cancel();
        ping_timer_.cancel();
        pong_timer_.cancel();
        std::optional<boost::system::error_code> close_error;
        // A connection that failed, that we dropped or that is being stopped has nothing
        // left to close.
        if (ws_.is_open() && !dropped_ && !c_.aborted) {
            auto [ec] = co_await ws_.async_close(websocket::close_code::normal, AWAIT);
            if (ec && !c_.aborted) close_error = ec;
        }
        // Whatever is still pending ends on a closed socket.
        beast::get_lowest_layer(ws_).close();
        while (!(receiver_done_ && sender_done_ && pinger_done_)) co_await wait_event();
        ws_.control_callback();
        if (close_error) throw boost::system::system_error(*close_error);
    }

private:
    awaitable<void> wait_event() {
        event_.expires_at(net::steady_timer::time_point::max());
        co_await event_.async_wait(AWAIT);
    }
    void task_ended(bool& flag) {
        flag = true;
        event_.cancel();
    }

    awaitable<void> receive() {
        beast::flat_buffer buffer;
        for (;;) {
            auto [ec, n] = co_await ws_.async_read(buffer, AWAIT);
            if (ec) co_return;
            const std::string_view text(static_cast<const char*>(buffer.cdata().data()), buffer.size());
            // Text frames are checked by the WebSocket layer; binary ones are ours to check.
            if (!ws_.got_text() && !utf8::valid(text)) co_return;
            // Read once, here: the frame loop gets a typed value. Text that is not JSON, or
            // nests too deep to be read, becomes the local "error".
            c_.s.put(protocol::read_received_text(text));
            buffer.consume(buffer.size());
        }
    }

    awaitable<void> send_loop() {
        while (!ending_ && !c_.aborted) {
            std::optional<Message> msg = c_.s.take_to_send();
            if (!msg) {
                c_.wake.expires_after(SENDER_WAIT);
                co_await c_.wake.async_wait(AWAIT);
                continue;
            }
            const std::string text = protocol::to_text(*msg);
            ws_.text(true);
            auto [ec, n] = co_await ws_.async_write(net::buffer(text), AWAIT);
            c_.s.written();
            if (ec) co_return;
        }
    }

    awaitable<void> keep_alive() {
        for (;;) {
            ping_timer_.expires_after(seconds(c_.s.timing.ping_interval));
            co_await ping_timer_.async_wait(AWAIT);
            if (ending_) co_return;
            pong_seen_ = false;
            auto [ec] = co_await ws_.async_ping({}, AWAIT);
            if (ec || ending_) co_return;
            if (!pong_seen_) {
                pong_timer_.expires_after(seconds(c_.s.timing.ping_timeout));
                co_await pong_timer_.async_wait(AWAIT);
                if (ending_) co_return;
            }
            if (!pong_seen_) {
                // The server is gone without telling: drop the connection.
                dropped_ = true;
                beast::get_lowest_layer(ws_).close();
                co_return;
            }
        }
    }

    Conn& c_;
    WsStream& ws_;
    net::steady_timer event_;
    net::steady_timer ping_timer_;
    net::steady_timer pong_timer_;
    bool receiver_done_ = false;
    bool sender_done_ = false;
    bool pinger_done_ = false;
    bool ending_ = false;
    bool pong_seen_ = false;
    bool dropped_ = false;
};

awaitable<void> open_and_serve(Conn& c) {
    const auto open_timeout = seconds(c.s.timing.open_timeout);
    const Endpoint ep = parse_url(c.s.url);

    // Verify the server's certificate against the system's trust store and its host name;
    // nothing older than TLS 1.2 is spoken.
    c.ctx.set_default_verify_paths();
    c.ctx.set_verify_mode(ssl::verify_peer);
    if (SSL_CTX_set_min_proto_version(c.ctx.native_handle(), TLS1_2_VERSION) != 1) throw_ssl_error("tls");
    WsStream& ws = c.ws.emplace(co_await net::this_coro::executor, c.ctx);

    const std::vector<tcp::endpoint> endpoints = co_await resolve(c, ep);
    auto& tcp_layer = beast::get_lowest_layer(ws);
    boost::system::error_code ec = net::error::host_not_found;
    for (const auto& e : endpoints) {
        if (c.aborted) break;
        tcp_layer.expires_after(open_timeout);
        std::tie(ec) = co_await tcp_layer.async_connect(e, AWAIT);
        if (!ec) break;
    }
    if (c.aborted) fail(net::error::operation_aborted);
    if (ec) fail(ec);
    // Positions go out as small messages many times a second: never hold one back for an ACK.
    boost::system::error_code nodelay_ec;  // a connection without it still works
    tcp_layer.socket().set_option(net::ip::tcp::no_delay(true), nodelay_ec);

    SSL* handle = ws.next_layer().native_handle();
    if (ep.is_ip) {
        // No SNI for an address; the certificate must name the address itself.
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(handle), ep.host.c_str()) != 1) throw_ssl_error("ip");
    } else {
        // SSL_set_tlsext_host_name, without the macro's C cast.
        if (SSL_ctrl(handle, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                     const_cast<char*>(ep.host.c_str())) != 1)
            throw_ssl_error("sni");
        if (SSL_set1_host(handle, ep.host.c_str()) != 1) throw_ssl_error("host");
    }
    tcp_layer.expires_after(open_timeout);
    co_await ws.next_layer().async_handshake(ssl::stream_base::client, net::use_awaitable);
    tcp_layer.expires_never();

    // Our own pings keep the connection alive (see Session); the WebSocket layer only
    // bounds the opening and closing handshakes.
    ws.set_option(websocket::stream_base::timeout{open_timeout, websocket::stream_base::none(), false});
    ws.read_message_max(MAX_FRAME);
    co_await ws.async_handshake(ep.host_header, "/", net::use_awaitable);
    if (c.aborted) fail(net::error::operation_aborted);

    c.s.was_open = true;
    c.s.connected = true;
    Session session(c);
    co_await session.run();
}

// The connection body: open, serve, close, and the local messages that tell how it went.
awaitable<void> connection_body(Conn& c) {
    std::optional<std::string> error;
    try {
        co_await open_and_serve(c);
    } catch (const boost::system::system_error& e) {
        error = e.code().message();
    } catch (const std::exception& e) {
        error = e.what();
    }
    // net_error while `connected` still holds its old value, net_closed after it fell. A
    // client being destroyed has nobody left to tell.
    if (error && !c.aborted) c.s.put(protocol::read_received(protocol::make_net_error(*error)));
    c.s.finish();
}

void run_thread(Shared& s, std::unique_ptr<ssl::context> tls, std::shared_ptr<Lookup> lookup) {
    try {
        net::io_context ioc(1);
        Conn conn(ioc, s, *tls, std::move(lookup));
        // The hooks go before `conn` and `ioc` do, whichever way this block is left.
        struct Hooks {
            Shared& s;
            ~Hooks() {
                std::lock_guard lock(s.hooks_mutex);
                s.wake = nullptr;
                s.abort = nullptr;
            }
        } hooks{s};
        {
            std::lock_guard lock(s.hooks_mutex);
            if (s.stopping) return;
            auto ex = ioc.get_executor();
            s.wake = [ex, &conn] { net::post(ex, [&conn] { conn.wake.cancel(); }); };
            s.abort = [ex, &conn] { net::post(ex, [&conn] { conn.abort(); }); };
        }
        net::co_spawn(ioc, connection_body(conn), [](std::exception_ptr) {});
        ioc.run();
    } catch (...) {
        // Nothing may leave a network thread; how the connection ended is told below.
    }
    if (!s.ended) s.finish();
}

void init_openssl_once() {
    // OpenSSL must not tear itself down at exit while a name lookup may still run.
    static std::once_flag once;
    std::call_once(once, [] {
        OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                         nullptr);
    });
}

}  // namespace

NetClient::~NetClient() {
    {
        std::lock_guard lock(shared_->hooks_mutex);
        shared_->stopping = true;
        if (shared_->abort) shared_->abort();
    }
    if (thread_.joinable()) thread_.join();
}

void NetClient::start() {
    if (thread_.joinable() || shared_->ended) return;
    init_openssl_once();
    try {
        // The TLS context is made here, on the owner's thread, not on the network thread: making
        // one copies Asio's process-wide OpenSSL set-up, a static that the end of the program
        // destroys, and a network thread still starting as the program ends (a client held in
        // static storage) would copy it after that.
        auto tls = std::make_unique<ssl::context>(ssl::context::tls_client);
        thread_ = std::thread(run_thread, std::ref(*shared_), std::move(tls), start_lookup(shared_->url));
        // Named from here, so that whoever counts network threads sees it from the start.
        pthread_setname_np(thread_.native_handle(), "korvel-net");
    } catch (const std::exception& e) {
        // No thread to be had: the attempt fails like any other.
        shared_->put(protocol::read_received(protocol::make_net_error(e.what())));
        shared_->finish();
    }
}

}  // namespace korvel
