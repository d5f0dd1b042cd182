// The network client's Beast/Asio side. Everything that instantiates the TLS WebSocket
// stream lives in this one file: it is slow to compile and nothing else needs it.
#include "multijoueur/net_client.hpp"

#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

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

#include "protocol/messages.hpp"

namespace korvel {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using net::awaitable;
using tcp = net::ip::tcp;
using WsStream = websocket::stream<ssl::stream<beast::tcp_stream>>;

constexpr auto kAwait = net::as_tuple(net::use_awaitable);
// The largest frame accepted: far above any room message, small enough that a hostile
// server cannot make us hold much.
constexpr std::size_t kMaxFrame = 1 << 20;
// The sender looks at its stop flag at least this often; send() wakes it sooner.
constexpr auto kSenderWait = std::chrono::milliseconds(100);

struct NetClient::Shared {
    Shared(std::string u, Timing t) : url(std::move(u)), timing(t) {}

    const std::string url;
    const Timing timing;

    std::mutex in_mutex;
    std::deque<Message> in_q;      // to send: filled by send(), emptied by the sender
    std::function<void()> wake;    // set while the network thread's loop runs
    std::mutex out_mutex;
    std::deque<Message> out_q;     // received and local messages, emptied by poll()

    std::atomic<bool> connected{false};
    std::atomic<bool> stop{false};
    std::atomic<bool> running{false};

    void put(Message m) {
        std::lock_guard lock(out_mutex);
        out_q.push_back(std::move(m));
    }
    std::optional<Message> take_to_send() {
        std::lock_guard lock(in_mutex);
        if (in_q.empty()) return std::nullopt;
        Message m = std::move(in_q.front());
        in_q.pop_front();
        return m;
    }
};

namespace {

std::chrono::steady_clock::duration seconds(double s) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(s));
}

struct Endpoint {
    std::string host;  // without brackets
    std::string port;
    bool is_ip = false;
    std::string host_header;
};

// "wss://host[:port]", host possibly a bracketed IPv6 address; a trailing path is ignored.
Endpoint parse_url(const std::string& url) {
    const std::string scheme = "wss://";
    if (url.rfind(scheme, 0) != 0) throw std::runtime_error("adresse non prise en charge: " + url);
    std::string rest = url.substr(scheme.size());
    if (auto slash = rest.find('/'); slash != std::string::npos) rest.resize(slash);
    Endpoint ep;
    ep.port = "443";
    if (!rest.empty() && rest.front() == '[') {
        auto close = rest.find(']');
        if (close == std::string::npos) throw std::runtime_error("adresse invalide: " + url);
        ep.host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') throw std::runtime_error("adresse invalide: " + url);
            ep.port = rest.substr(close + 2);
        }
    } else if (auto colon = rest.rfind(':'); colon != std::string::npos) {
        ep.host = rest.substr(0, colon);
        ep.port = rest.substr(colon + 1);
    } else {
        ep.host = rest;
    }
    if (ep.host.empty() || ep.port.empty()) throw std::runtime_error("adresse invalide: " + url);
    boost::system::error_code ec;
    auto addr = net::ip::make_address(ep.host, ec);
    ep.is_ip = !ec;
    const std::string shown = (ep.is_ip && addr.is_v6()) ? "[" + ep.host + "]" : ep.host;
    ep.host_header = ep.port == "443" ? shown : shown + ":" + ep.port;
    return ep;
}

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        char32_t cp = 0;
        if (c < 0x80) { ++i; continue; }
        if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1Fu; }
        else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0Fu; }
        else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07u; }
        else return false;
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0u) != 0x80u) return false;
            cp = (cp << 6) | (cc & 0x3Fu);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

void throw_ssl_error(const char* what) {
    throw boost::system::system_error(
        boost::system::error_code(static_cast<int>(::ERR_get_error()), net::error::get_ssl_category()),
        what);
}

// One open connection: the receiver, the sender and the keep-alive, each a task on the
// thread's loop, and the end of the connection once one of them stops.
class Session {
public:
    Session(std::shared_ptr<NetClient::Shared> s, WsStream& ws, net::steady_timer& wake)
        : s_(std::move(s)), ws_(ws), wake_(wake), event_(ws.get_executor()),
          ping_timer_(ws.get_executor()), pong_timer_(ws.get_executor()) {}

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
        wake_.cancel();
        ping_timer_.cancel();
        pong_timer_.cancel();
        std::optional<boost::system::error_code> close_error;
        // A connection that failed or that we dropped has nothing left to close.
        if (ws_.is_open() && !dropped_) {
            auto [ec] = co_await ws_.async_close(websocket::close_code::normal, kAwait);
            if (ec) close_error = ec;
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
        co_await event_.async_wait(kAwait);
    }
    void task_ended(bool& flag) {
        flag = true;
        event_.cancel();
    }

    awaitable<void> receive() {
        beast::flat_buffer buffer;
        for (;;) {
            auto [ec, n] = co_await ws_.async_read(buffer, kAwait);
            if (ec) co_return;
            std::string text = beast::buffers_to_string(buffer.data());
            buffer.consume(buffer.size());
            // Text frames are checked by the WebSocket layer; binary ones are ours to check.
            if (!ws_.got_text() && !valid_utf8(text)) co_return;
            Message value = Message::parse(text, nullptr, false);
            if (value.is_discarded()) s_->put(protocol::make_bad_json_error());
            else s_->put(std::move(value));
        }
    }

    awaitable<void> send_loop() {
        while (!ending_ && !s_->stop) {
            std::optional<Message> msg = s_->take_to_send();
            if (!msg) {
                wake_.expires_after(kSenderWait);
                co_await wake_.async_wait(kAwait);
                continue;
            }
            const std::string text = protocol::to_text(*msg);
            ws_.text(true);
            auto [ec, n] = co_await ws_.async_write(net::buffer(text), kAwait);
            if (ec) co_return;
        }
    }

    awaitable<void> keep_alive() {
        for (;;) {
            ping_timer_.expires_after(seconds(s_->timing.ping_interval));
            co_await ping_timer_.async_wait(kAwait);
            if (ending_) co_return;
            pong_seen_ = false;
            auto [ec] = co_await ws_.async_ping({}, kAwait);
            if (ec || ending_) co_return;
            if (!pong_seen_) {
                pong_timer_.expires_after(seconds(s_->timing.ping_timeout));
                co_await pong_timer_.async_wait(kAwait);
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

    std::shared_ptr<NetClient::Shared> s_;
    WsStream& ws_;
    net::steady_timer& wake_;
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

awaitable<void> open_and_serve(std::shared_ptr<NetClient::Shared> s, net::steady_timer& wake) {
    auto ex = co_await net::this_coro::executor;
    const auto open_timeout = seconds(s->timing.open_timeout);
    const Endpoint ep = parse_url(s->url);

    // Verify the server's certificate against the system's trust store and its host name.
    ssl::context ctx(ssl::context::tls_client);
    ctx.set_default_verify_paths();
    ctx.set_verify_mode(ssl::verify_peer);
    WsStream ws(ex, ctx);

    tcp::resolver resolver(ex);
    net::steady_timer deadline(ex);
    deadline.expires_after(open_timeout);
    deadline.async_wait([&resolver](boost::system::error_code ec) {
        if (!ec) resolver.cancel();
    });
    auto [rec, results] = co_await resolver.async_resolve(ep.host, ep.port, kAwait);
    deadline.cancel();
    if (rec) throw boost::system::system_error(rec);

    auto& tcp_layer = beast::get_lowest_layer(ws);
    tcp_layer.expires_after(open_timeout);
    co_await tcp_layer.async_connect(results, net::use_awaitable);
    // Positions go out as small messages many times a second: never hold one back for an ACK.
    boost::system::error_code nodelay_ec;  // a connection without it still works
    tcp_layer.socket().set_option(net::ip::tcp::no_delay(true), nodelay_ec);

    SSL* handle = ws.next_layer().native_handle();
    if (ep.is_ip) {
        // No SNI for an address; the certificate must name the address itself.
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(handle), ep.host.c_str()) != 1)
            throw_ssl_error("ip");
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
    ws.read_message_max(kMaxFrame);
    co_await ws.async_handshake(ep.host_header, "/", net::use_awaitable);

    s->connected = true;
    Session session(s, ws, wake);
    co_await session.run();
}

// The connection body: open, serve, close, and the local messages that tell how it went.
awaitable<void> connection_body(std::shared_ptr<NetClient::Shared> s, net::steady_timer& wake) {
    std::optional<std::string> error;
    try {
        co_await open_and_serve(s, wake);
    } catch (const boost::system::system_error& e) {
        error = e.code().message();
    } catch (const std::exception& e) {
        error = e.what();
    }
    // "net_error" while `connected` still holds its old value, "net_closed" after it fell.
    if (error) s->put(protocol::make_net_error(*error));
    s->connected = false;
    s->put(protocol::make_net_closed());
}

void run_thread(std::shared_ptr<NetClient::Shared> s) {
    try {
        net::io_context ioc(1);
        net::steady_timer wake(ioc);
        {
            std::lock_guard lock(s->in_mutex);
            s->wake = [ex = ioc.get_executor(), &wake] { net::post(ex, [&wake] { wake.cancel(); }); };
        }
        net::co_spawn(ioc, connection_body(s, wake), [](std::exception_ptr) {});
        ioc.run();
        std::lock_guard lock(s->in_mutex);
        s->wake = nullptr;
    } catch (...) {
        // Nothing may leave a network thread; the connection body has already said how it ended.
    }
    s->running = false;
}

void init_openssl_once() {
    // OpenSSL must not tear itself down at exit while a network thread may still use it.
    static std::once_flag once;
    std::call_once(once, [] {
        OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_SSL_STRINGS |
                             OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                         nullptr);
    });
}

}  // namespace

NetClient::NetClient(std::string u, Timing timing)
    : url(u), shared_(std::make_shared<Shared>(std::move(u), timing)) {}

NetClient::~NetClient() = default;

void NetClient::start() {
    if (shared_->running.exchange(true)) return;
    init_openssl_once();
    try {
        std::thread(run_thread, shared_).detach();
    } catch (const std::exception& e) {
        // No thread to be had: the attempt fails like any other.
        shared_->running = false;
        shared_->put(protocol::make_net_error(e.what()));
        shared_->put(protocol::make_net_closed());
    }
}

void NetClient::send(Message msg) {
    std::lock_guard lock(shared_->in_mutex);
    shared_->in_q.push_back(std::move(msg));
    if (shared_->wake) shared_->wake();
}

std::vector<Message> NetClient::poll(std::size_t max_n) {
    std::vector<Message> batch;
    std::lock_guard lock(shared_->out_mutex);
    while (batch.size() < max_n && !shared_->out_q.empty()) {
        batch.push_back(std::move(shared_->out_q.front()));
        shared_->out_q.pop_front();
    }
    return batch;
}

bool NetClient::connected() const { return shared_->connected; }

void NetClient::testing_receive(Message msg) { shared_->put(std::move(msg)); }

std::vector<Message> NetClient::testing_take_sent() {
    std::lock_guard lock(shared_->in_mutex);
    std::vector<Message> sent(std::make_move_iterator(shared_->in_q.begin()),
                              std::make_move_iterator(shared_->in_q.end()));
    shared_->in_q.clear();
    return sent;
}

void NetClient::testing_set_connected(bool value) { shared_->connected = value; }

}  // namespace korvel
