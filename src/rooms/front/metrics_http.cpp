/*
 * Serves the metrics text and the two health answers over HTTP on the server's I/O context.
 * MetricsHttp owns a shared block holding the acceptor, a retry timer, the two callbacks and a
 * list of live exchanges. Accept handlers and exchanges hold that block by shared pointer, so it
 * outlives the MetricsHttp object while any handler is pending. Each accepted socket becomes an
 * Exchange that lists itself in the block, reads one request under a deadline, writes one answer
 * and then ends, taking itself off the list when it is cut or destroyed.
 */
#include "rooms/front/metrics_http.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <chrono>
#include <list>
#include <utility>

namespace korvel::rooms {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {
// Slots for exchanges at once; a newcomer beyond them takes the slot of the oldest exchange that
// has not sent its request yet.
constexpr std::size_t MAX_CONNECTIONS = 16;
// A scraper or a health check sends its request as soon as it connects.
constexpr auto REQUEST_DEADLINE = std::chrono::seconds(2);
// Bounds the write of the answer, so a peer that stops reading cannot hold its slot.
constexpr auto RESPONSE_DEADLINE = std::chrono::seconds(5);
}  // namespace

struct MetricsHttp::Shared {
    class Exchange;  // one scrape or health check, from its accept to its response

    tcp::acceptor acceptor;
    asio::steady_timer retry;
    MetricsHttp::Text metrics;
    MetricsHttp::Health health;
    // A std::list, so the iterator each exchange keeps stays valid while others are added and
    // erased.
    std::list<Exchange*> open;  // oldest first

    Shared(asio::io_context& ioc, Text m, Health h)
        : acceptor(ioc), retry(ioc), metrics(std::move(m)), health(std::move(h)) {}
};

class MetricsHttp::Shared::Exchange : public std::enable_shared_from_this<Exchange> {
public:
    Exchange(tcp::socket&& socket, std::shared_ptr<MetricsHttp::Shared> shared)
        : stream_(std::move(socket)), shared_(std::move(shared)) {
        place_ = shared_->open.insert(shared_->open.end(), this);
    }
    ~Exchange() { forget(); }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    bool waiting_for_request() const { return waiting_; }

    // Closes the connection now; the pending operation ends with an error and the exchange goes.
    void cut() {
        // It leaves the list first because stop() loops until the list is empty, while close only
        // ends the pending operation later, through its handler.
        forget();
        stream_.close();
    }

    void start() {
        // A request whose header exceeds 4096 bytes fails the read, and the exchange ends without
        // an answer.
        parser_.header_limit(4096);
        stream_.expires_after(REQUEST_DEADLINE);
        http::async_read(stream_, buffer_, parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
    }

private:
    void forget() {
        if (!listed_) return;
        listed_ = false;
        shared_->open.erase(place_);
    }

    void on_read(beast::error_code ec) {
        // Cleared even on error, so the accept path never picks this exchange as an idle one to
        // cut.
        waiting_ = false;
        if (ec) return;
        const auto& req = parser_.get();
        response_.version(req.version());
        response_.keep_alive(false);
        response_.set(http::field::server, "korvel-rooms");
        const bool get = req.method() == http::verb::get || req.method() == http::verb::head;
        if (get && req.target() == "/metrics") {
            response_.result(http::status::ok);
            response_.set(http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
            response_.body() = shared_->metrics();
        } else if (get && (req.target() == "/healthz" || req.target() == "/readyz")) {
            // /healthz answers from not_live and /readyz from not_ready: an empty reason gives 200
            // with "ok" or "ready", anything else gives 503 with the reason and a newline as its
            // body.
            const HealthState state = shared_->health();
            const bool live = req.target() == "/healthz";
            const std::string& reason = live ? state.not_live : state.not_ready;
            response_.result(reason.empty() ? http::status::ok : http::status::service_unavailable);
            response_.set(http::field::content_type, "text/plain");
            response_.body() = (reason.empty() ? std::string(live ? "ok" : "ready") : reason) + "\n";
        } else {
            // Other paths get 404 for GET or HEAD; any other method gets 405, even on a known
            // path.
            response_.result(get ? http::status::not_found : http::status::method_not_allowed);
            response_.set(http::field::content_type, "text/plain");
            response_.body() = "not found\n";
        }
        // HEAD keeps the Content-Length that a GET would get, then drops the body so that none is
        // sent.
        if (req.method() == http::verb::head) {
            response_.content_length(response_.body().size());
            response_.body().clear();
        } else {
            response_.prepare_payload();
        }
        stream_.expires_after(RESPONSE_DEADLINE);
        http::async_write(stream_, response_, [self = shared_from_this()](beast::error_code e, std::size_t) {
            if (e) return;
            beast::error_code ignored;
            // Once the answer is written, the sending side is shut; the exchange then goes when
            // its last handler lets go of it, and its stream is closed with it.
            self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        });
    }

    beast::tcp_stream stream_;
    std::shared_ptr<MetricsHttp::Shared> shared_;
    std::list<Exchange*>::iterator place_;  // in shared_->open while listed_
    bool listed_ = true;
    bool waiting_ = true;  // for the request
    beast::flat_buffer buffer_;
    http::request_parser<http::empty_body> parser_;
    http::response<http::string_body> response_;
};

MetricsHttp::MetricsHttp(asio::io_context& ioc, const tcp::endpoint& where, Text metrics, Health health)
    : shared_(std::make_shared<Shared>(ioc, std::move(metrics), std::move(health))) {
    auto& a = shared_->acceptor;
    a.open(where.protocol());
    // reuse_address lets a restart bind the port while old connections still linger in TIME_WAIT.
    a.set_option(asio::socket_base::reuse_address(true));
    a.bind(where);
    a.listen(16);
}

MetricsHttp::~MetricsHttp() { stop(); }

tcp::endpoint MetricsHttp::local_endpoint() const { return shared_->acceptor.local_endpoint(); }

void MetricsHttp::start() { accept(); }

void MetricsHttp::stop() {
    beast::error_code ignored;
    shared_->acceptor.close(ignored);
    // Cancelling the timer ends a waited-out accept failure, and its handler then does not accept
    // again.
    shared_->retry.cancel();
    // Whatever is still open goes with the listener: an idle scraper never holds up the exit.
    while (!shared_->open.empty()) shared_->open.front()->cut();
}

void MetricsHttp::accept() { accept_next(shared_); }

void MetricsHttp::accept_next(const std::shared_ptr<Shared>& shared) {
    shared->acceptor.async_accept([shared](beast::error_code ec, tcp::socket socket) {
        // After stop() the acceptor is closed, so this handler neither retries nor keeps the
        // socket, and the chain of accepts ends.
        if (!shared->acceptor.is_open()) return;
        if (ec) {
            // Out of descriptors, for instance: try again shortly rather than spin.
            shared->retry.expires_after(std::chrono::milliseconds(100));
            shared->retry.async_wait([shared](beast::error_code e) {
                if (!e) accept_next(shared);
            });
            return;
        }
        auto& open = shared->open;
        // At 16 open exchanges, the oldest one still waiting for its request (the list runs oldest
        // first) is cut to make room; if every one is already past its request, none is cut and
        // the new socket is dropped, closed as it goes out of scope.
        if (open.size() >= MAX_CONNECTIONS) {
            // Idle connections must not keep a health check from its answer.
            const auto idle =
                std::find_if(open.begin(), open.end(), [](Shared::Exchange* e) { return e->waiting_for_request(); });
            if (idle != open.end()) (*idle)->cut();
        }
        if (open.size() < MAX_CONNECTIONS) std::make_shared<Shared::Exchange>(std::move(socket), shared)->start();
        accept_next(shared);
    });
}

}  // namespace korvel::rooms
