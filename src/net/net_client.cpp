// The network client: its thread, its event loop and the connection the loop serves, in the
// shape of Beast's asynchronous TLS WebSocket client (resolve, connect, TLS handshake with
// SNI and host-name check, WebSocket handshake), each step a completion handler that looks
// at its error code first. Everything that instantiates the TLS WebSocket stream or calls
// OpenSSL lives in this one file: it is slow to compile and nothing else needs it.
#include "net/net_client.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <pthread.h>

#include <atomic>
#include <concepts>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "net/net_endpoint.hpp"
#include "protocol/utf8.hpp"

namespace korvel {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using boost::system::error_code;
// No permessage-deflate (false): the server never offers it, and its code stays out of the build.
using WsStream = websocket::stream<ssl::stream<beast::tcp_stream>, false>;

namespace {

// The largest frame accepted: far above any room message, small enough that a hostile
// server cannot make us hold much.
constexpr std::size_t MAX_FRAME = 1 << 20;

std::chrono::steady_clock::duration seconds(double s) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

// OpenSSL's own text for its last error, for the few set-up calls that report failure
// through OpenSSL's error queue rather than an error code.
std::string ssl_failure(const char* what) {
    const error_code ec(static_cast<int>(::ERR_get_error()), net::error::get_ssl_category());
    return std::string(what) + ": " + ec.message();
}

void init_openssl_once() {
    // OpenSSL must not tear itself down at exit while a network thread may still run: a
    // client held in static storage is destroyed after OpenSSL's exit handler would run.
    static std::once_flag once;
    std::call_once(once, [] {
        OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                         nullptr);
    });
}

}  // namespace

struct NetClient::Impl {
    Impl(std::string u, Timing t) : url(std::move(u)), timing(t), resolver(ioc), lookup_timer(ioc), keep_alive(ioc) {}
    ~Impl();

    // ---- Set at construction ----
    const std::string url;
    const Timing timing;

    // ---- Shared with the frame loop: under `mutex`, or atomic ----
    std::mutex mutex;
    std::condition_variable flushed;          // `unsent` reached 0, or the connection closed
    std::deque<protocol::Received> incoming;  // received and local messages, emptied by poll()
    std::size_t unsent = 0;                   // given to send() and not yet written
    std::atomic<bool> connected{false};
    std::atomic<bool> was_open{false};
    std::atomic<bool> ended{false};

    // ---- The frame loop's alone ----
    bool started = false;
    std::thread thread;

    // ---- The network thread's alone once it runs (start() sets them up before) ----
    net::io_context ioc{1};
    std::optional<ssl::context> tls;  // made by start()
    std::optional<WsStream> ws;       // made by start(), on the context
    Endpoint endpoint;
    tcp::resolver resolver;
    net::steady_timer lookup_timer;
    net::steady_timer keep_alive;
    std::deque<Message> outgoing;  // given to send(), waiting for the connection or a write
    std::string writing_text;      // the one write in flight
    beast::flat_buffer read_buffer;
    bool resolving = false;
    bool open = false;     // the WebSocket handshake is done
    bool writing = false;  // a write is in flight
    bool pinging = false;  // a ping is in flight
    bool awaiting_pong = false;
    bool pong_seen = false;
    bool closing = false;  // the connection is ending: nothing new is started
    bool close_after_ping = false;
    bool dropped = false;  // given up without a closing handshake
    bool failed = false;   // net_error is queued
    int in_flight = 0;     // operations started and not yet completed (see track)

    // Frame loop's side.
    void deliver(protocol::Received m) {
        std::lock_guard lock(mutex);
        incoming.push_back(std::move(m));
    }
    void fail_without_thread(const std::string& why) {
        deliver(protocol::net_error_event(why));
        finish();
    }

    // Network thread.

    // Every completion handler of the connection goes through track(). The loop stops once
    // no operation of ours is in flight: the connection is over then, and the thread must not
    // wait on a timer that Beast arms for itself (a close that fails leaves one running).
    template <class Handler>
    struct Counted {
        Impl* c;
        Handler handler;
        // Constrained, so that Asio can ask which completion signature it takes.
        template <class... Args>
        requires std::invocable<Handler&, Args...>
        void operator()(Args&&... args) {
            --c->in_flight;
            handler(std::forward<Args>(args)...);
            if (c->in_flight == 0) c->ioc.stop();
        }
    };
    template <class Handler>
    Counted<Handler> track(Handler handler) {
        ++in_flight;
        return {this, std::move(handler)};
    }
    void run();
    void finish();
    void fail(const std::string& why);
    void fail(const error_code& ec) { fail(ec.message()); }
    void on_lookup_timer(const error_code& ec);
    void on_resolve(const error_code& ec, const tcp::resolver::results_type& results);
    void connect(const std::vector<tcp::endpoint>& endpoints);
    void on_connect(const error_code& ec);
    void on_tls_handshake(const error_code& ec);
    void on_handshake(const error_code& ec);
    void queue_for_sending(Message m);
    void write_next();
    void on_write(const error_code& ec);
    void read_next();
    void on_read(const error_code& ec);
    void wait_to_ping();
    void on_keep_alive(const error_code& ec);
    void on_ping(const error_code& ec);
    void on_pong();
    void end_connection();
    void start_close();
    void on_close(const error_code& ec);
    void close_socket();
};

// ---- The frame loop's side ----

NetClient::NetClient(std::string url, Timing timing) : impl_(std::make_unique<Impl>(std::move(url), timing)) {}

NetClient::~NetClient() = default;

NetClient::Impl::~Impl() {
    // The loop stops where it stands and the thread returns; the connection, in whatever
    // state, goes with the members below, on this thread: its socket is closed without a
    // closing handshake and the handlers that never ran are dropped with the loop. The loop's
    // destruction joins the resolver's thread, which first finishes a lookup under way (the
    // system's resolver cannot be interrupted).
    ioc.stop();
    if (thread.joinable()) thread.join();
}

void NetClient::start() {
    Impl& c = *impl_;
    if (c.started) return;
    c.started = true;
    std::string why;
    auto endpoint = parse_url(c.url, why);
    if (!endpoint) return c.fail_without_thread(why);
    c.endpoint = std::move(*endpoint);
    init_openssl_once();
    // The TLS context is made here, on the owner's thread, not on the network thread: making
    // one copies Asio's process-wide OpenSSL set-up, a static that the end of the program
    // destroys, and a network thread still starting as the program ends would copy it after.
    c.tls.emplace(ssl::context::tls_client);
    // Verify the server's certificate against the system's trust store and its host name
    // (set per connection, see on_connect); nothing older than TLS 1.2 is spoken.
    error_code ec;
    c.tls->set_default_verify_paths(ec);
    if (ec) return c.fail_without_thread(ec.message());
    c.tls->set_verify_mode(ssl::verify_peer, ec);
    if (ec) return c.fail_without_thread(ec.message());
    if (SSL_CTX_set_min_proto_version(c.tls->native_handle(), TLS1_2_VERSION) != 1)
        return c.fail_without_thread(ssl_failure("tls"));
    c.ws.emplace(c.ioc, *c.tls);

    if (c.endpoint.is_ip) {
        const tcp::endpoint address(net::ip::make_address(c.endpoint.host, ec),
                                    static_cast<unsigned short>(std::stoul(c.endpoint.port)));
        net::post(c.ioc, c.track([&c, address] { c.connect({address}); }));
    } else {
        // The lookup is handed to Asio's resolver here, before the network thread exists: the
        // resolver runs getaddrinfo on a thread of its own, made at the first lookup, and a
        // new thread takes the name of the one that makes it; made by the network thread it
        // would be counted as a second "korvel-net". Its answer, its time-out and its
        // cancellation all happen on the network thread, and the resolver's thread is joined
        // when the loop is destroyed.
        c.resolving = true;
        c.lookup_timer.expires_after(seconds(c.timing.open_timeout));
        c.lookup_timer.async_wait(c.track([&c](const error_code& e) { c.on_lookup_timer(e); }));
        c.resolver.async_resolve(c.endpoint.host, c.endpoint.port,
                                 c.track([&c](const error_code& e, const tcp::resolver::results_type& results) {
                                     c.on_resolve(e, results);
                                 }));
    }
    try {
        c.thread = std::thread([&c] { c.run(); });
        // Named from here, so that whoever counts network threads sees it from the start.
        pthread_setname_np(c.thread.native_handle(), "korvel-net");
    } catch (const std::system_error& e) {
        // No thread to be had: the attempt fails like any other; what was set in motion
        // above is dropped with the loop when the client goes.
        c.fail_without_thread(e.what());
    }
}

void NetClient::send(Message msg) {
    Impl& c = *impl_;
    {
        std::lock_guard lock(c.mutex);
        ++c.unsent;
    }
    net::post(c.ioc, [&c, m = std::move(msg)]() mutable { c.queue_for_sending(std::move(m)); });
}

void NetClient::flush(std::chrono::milliseconds limit) {
    Impl& c = *impl_;
    std::unique_lock lock(c.mutex);
    c.flushed.wait_for(lock, limit, [&c] { return !c.connected || c.unsent == 0; });
}

std::vector<protocol::Received> NetClient::poll(std::size_t max_n) {
    Impl& c = *impl_;
    std::vector<protocol::Received> batch;
    std::lock_guard lock(c.mutex);
    while (batch.size() < max_n && !c.incoming.empty()) {
        batch.push_back(std::move(c.incoming.front()));
        c.incoming.pop_front();
    }
    return batch;
}

bool NetClient::connected() const { return impl_->connected; }
bool NetClient::was_open() const { return impl_->was_open; }
bool NetClient::ended() const { return impl_->ended; }

bool NetClient::has_incoming() const {
    std::lock_guard lock(impl_->mutex);
    return !impl_->incoming.empty();
}

void NetClient::testing_receive(const Message& msg) { impl_->deliver(protocol::read_received(msg)); }

std::vector<Message> NetClient::testing_take_sent() {
    Impl& c = *impl_;
    // Nobody runs the loop of a client that was never started: what send() posted onto it is
    // run here, and lands in the outgoing queue, where a connection would have found it.
    c.ioc.poll();
    c.ioc.restart();
    std::vector<Message> sent(std::make_move_iterator(c.outgoing.begin()), std::make_move_iterator(c.outgoing.end()));
    c.outgoing.clear();
    std::lock_guard lock(c.mutex);
    c.unsent = 0;
    return sent;
}

void NetClient::testing_set_connected(bool value) {
    impl_->connected = value;
    if (value) impl_->was_open = true;
}

void NetClient::testing_set_ended(bool was_open) {
    impl_->connected = false;
    impl_->was_open = impl_->was_open || was_open;
    impl_->ended = true;
}

// ---- The network thread ----

void NetClient::Impl::run() {
    // Runs until the connection's last operation has completed (see track), or the client
    // stops the loop as it goes.
    for (;;) {
        try {
            ioc.run();
            break;
        } catch (const std::exception& e) {
            // Handlers report failures through error codes; whatever else escapes one ends
            // the connection like any failure, and the loop runs on until all has stopped.
            fail(e.what());
            closing = true;
            resolving = false;
            resolver.cancel();
            lookup_timer.cancel();
            keep_alive.cancel();
            close_socket();
            if (in_flight == 0) break;
        }
    }
    finish();
}

// The last thing a connection does: net_closed after `connected` fell. `ended` rises under
// the same lock as net_closed is queued, so whoever has polled net_closed sees the client
// ended, and whoever sees it ended finds net_closed queued or already taken.
void NetClient::Impl::finish() {
    std::lock_guard lock(mutex);
    connected = false;
    incoming.push_back(protocol::net_closed_event());
    ended = true;
    flushed.notify_all();
}

// The connection failed: net_error with the failure's text, once, while `connected` still
// holds its old value.
void NetClient::Impl::fail(const std::string& why) {
    if (failed) return;
    failed = true;
    deliver(protocol::net_error_event(why));
}

void NetClient::Impl::on_lookup_timer(const error_code& ec) {
    if (ec || !resolving) return;
    // An answer that is late is not waited for. The resolver cannot interrupt a lookup
    // already under way: its answer, when it comes, is dropped (see on_resolve).
    resolving = false;
    resolver.cancel();
    fail(net::error::timed_out);
}

void NetClient::Impl::on_resolve(const error_code& ec, const tcp::resolver::results_type& results) {
    if (!resolving) return;  // timed out
    resolving = false;
    lookup_timer.cancel();
    if (ec) return fail(endpoint.host + ": " + ec.message());
    std::vector<tcp::endpoint> endpoints;
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    connect(endpoints);
}

void NetClient::Impl::connect(const std::vector<tcp::endpoint>& endpoints) {
    auto& tcp_layer = beast::get_lowest_layer(*ws);
    tcp_layer.expires_after(seconds(timing.open_timeout));
    tcp_layer.async_connect(endpoints, track([this](const error_code& ec, const tcp::endpoint&) { on_connect(ec); }));
}

void NetClient::Impl::on_connect(const error_code& ec) {
    if (ec) return fail(ec);
    // Positions go out as small messages many times a second: never hold one back for an ACK.
    error_code nodelay_ec;  // a connection without it still works
    beast::get_lowest_layer(*ws).socket().set_option(tcp::no_delay(true), nodelay_ec);

    SSL* handle = ws->next_layer().native_handle();
    if (endpoint.is_ip) {
        // No SNI for an address; the certificate must name the address itself.
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(handle), endpoint.host.c_str()) != 1)
            return fail(ssl_failure("ip"));
    } else {
        // SNI, which many hosts need to pick the certificate (SSL_set_tlsext_host_name, without
        // the macro's C cast), and the host name that certificate must carry.
        if (SSL_ctrl(handle, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                     const_cast<char*>(endpoint.host.c_str())) != 1)
            return fail(ssl_failure("sni"));
        if (SSL_set1_host(handle, endpoint.host.c_str()) != 1) return fail(ssl_failure("host"));
    }
    beast::get_lowest_layer(*ws).expires_after(seconds(timing.open_timeout));
    ws->next_layer().async_handshake(ssl::stream_base::client,
                                     track([this](const error_code& e) { on_tls_handshake(e); }));
}

void NetClient::Impl::on_tls_handshake(const error_code& ec) {
    if (ec) return fail(ec);
    // From here the WebSocket layer bounds its own handshakes; our own pings keep the
    // connection alive (wait_to_ping), so its keep-alive is off.
    beast::get_lowest_layer(*ws).expires_never();
    ws->set_option(
        websocket::stream_base::timeout{seconds(timing.open_timeout), websocket::stream_base::none(), false});
    ws->read_message_max(MAX_FRAME);
    ws->async_handshake(endpoint.host_header, "/", track([this](const error_code& e) { on_handshake(e); }));
}

void NetClient::Impl::on_handshake(const error_code& ec) {
    if (ec) return fail(ec);
    open = true;
    {
        std::lock_guard lock(mutex);
        was_open = true;
        connected = true;
    }
    // Pongs are seen only while a read is pending, and one always is.
    ws->control_callback([this](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::pong) on_pong();
    });
    read_next();
    wait_to_ping();
    if (!outgoing.empty()) write_next();
}

// ---- Sending: one write in flight, the queue behind it ----

void NetClient::Impl::queue_for_sending(Message m) {
    outgoing.push_back(std::move(m));
    if (open && !writing && !closing) write_next();
}

void NetClient::Impl::write_next() {
    writing = true;
    writing_text = protocol::to_text(outgoing.front());
    outgoing.pop_front();
    ws->text(true);
    ws->async_write(net::buffer(writing_text), track([this](const error_code& ec, std::size_t) { on_write(ec); }));
}

void NetClient::Impl::on_write(const error_code& ec) {
    writing = false;
    {
        std::lock_guard lock(mutex);
        if (--unsent == 0) flushed.notify_all();
    }
    // A write that fails means the connection is closing or gone.
    if (ec) return end_connection();
    if (!outgoing.empty() && !closing) write_next();
}

// ---- Receiving ----

void NetClient::Impl::read_next() {
    ws->async_read(read_buffer, track([this](const error_code& ec, std::size_t) { on_read(ec); }));
}

void NetClient::Impl::on_read(const error_code& ec) {
    // Closed by the server, lost, timed out, or dropped by us.
    if (ec) return end_connection();
    const std::string_view text(static_cast<const char*>(read_buffer.cdata().data()), read_buffer.size());
    // Text frames are checked by the WebSocket layer; binary ones are ours to check. One that
    // is not text ends the connection.
    if (!ws->got_text() && !utf8::valid(text)) return end_connection();
    // Read once, here: the frame loop gets a typed value. Text that is not JSON, or nests too
    // deep to be read, becomes the local "error".
    if (!failed) deliver(protocol::read_received_text(text));
    read_buffer.consume(read_buffer.size());
    read_next();
}

// ---- Keep-alive: a ping every interval, the connection dropped when one goes unanswered ----

void NetClient::Impl::wait_to_ping() {
    awaiting_pong = false;
    keep_alive.expires_after(seconds(timing.ping_interval));
    keep_alive.async_wait(track([this](const error_code& ec) { on_keep_alive(ec); }));
}

void NetClient::Impl::on_keep_alive(const error_code&) {
    if (closing) return;
    if (awaiting_pong) {
        if (pong_seen) return wait_to_ping();  // woken by the pong
        // The server is gone without telling: drop the connection.
        dropped = true;
        return close_socket();
    }
    pong_seen = false;
    pinging = true;
    ws->async_ping({}, track([this](const error_code& ec) { on_ping(ec); }));
}

void NetClient::Impl::on_ping(const error_code& ec) {
    pinging = false;
    if (closing) {
        if (close_after_ping) start_close();
        return;
    }
    if (ec) return end_connection();
    if (pong_seen) return wait_to_ping();
    awaiting_pong = true;
    keep_alive.expires_after(seconds(timing.ping_timeout));
    keep_alive.async_wait(track([this](const error_code& e) { on_keep_alive(e); }));
}

void NetClient::Impl::on_pong() {
    pong_seen = true;
    if (awaiting_pong) keep_alive.cancel();
}

// ---- The end ----

// One of the reader, the writer or the keep-alive has stopped: the others are stopped and
// the connection closed with the closing handshake, unless there is nothing left to close.
void NetClient::Impl::end_connection() {
    if (closing) return;
    closing = true;
    keep_alive.cancel();
    if (dropped || !ws->is_open()) return close_socket();
    // One control frame at a time: a ping under way goes out first.
    if (pinging) {
        close_after_ping = true;
        return;
    }
    start_close();
}

void NetClient::Impl::start_close() {
    ws->async_close(websocket::close_code::normal, track([this](const error_code& ec) { on_close(ec); }));
}

void NetClient::Impl::on_close(const error_code& ec) {
    if (ec) fail(ec);
    // Whatever is still pending ends on a closed socket.
    close_socket();
}

void NetClient::Impl::close_socket() { beast::get_lowest_layer(*ws).close(); }

}  // namespace korvel
