#include "rooms/front/listener.hpp"

#include <boost/asio/ip/v6_only.hpp>

#include <utility>
#include <vector>

#include "rooms/front/server.hpp"

namespace korvel::rooms {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Descriptors kept out of the connection cap: the listeners, the metrics connections, the
// log, certificate reloads, Asio's own.
constexpr std::size_t SPARE_DESCRIPTORS = 64;
// Refused connections are summed up per address and reported at most this often.
constexpr auto REFUSAL_REPORT_PERIOD = std::chrono::minutes(1);
// Addresses named in one report; the rest are summed up together.
constexpr std::size_t MAX_REFUSAL_KEYS = 100;
// Between attempts to accept again after a failure (out of descriptors, for instance).
constexpr auto ACCEPT_RETRY = std::chrono::milliseconds(100);

// An address as the log shows it: IPv4 peers of a dual-stack socket in their IPv4 form.
std::string shown(const asio::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
    return a.to_string();
}

}  // namespace

std::size_t connection_cap(const Options& o, std::string& note) {
    const std::size_t fds = raise_fd_limit();
    const std::size_t room = fds > 2 * SPARE_DESCRIPTORS ? fds - SPARE_DESCRIPTORS : fds / 2;
    if (o.max_connections <= room) return o.max_connections;
    note = "connection cap lowered to " + std::to_string(room) + " (open file limit " + std::to_string(fds) + ")";
    return room;
}

Listener::Listener(asio::io_context& ioc, const Options& o, Hub& hub, Metrics& metrics, ConnectionLimits& limits,
                   ArrivalRate& arrivals, const TlsContext& tls, std::function<bool()> running)
    : ioc_(ioc),
      hub_(hub),
      metrics_(metrics),
      limits_(limits),
      arrivals_(arrivals),
      tls_(tls),
      running_(std::move(running)),
      acceptor_(ioc),
      retry_(ioc),
      refusal_report_(ioc) {
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(o.address, ec);
    if (ec) throw StartError("bad listening address " + o.address, 2);
    const tcp::endpoint endpoint(address, o.port);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    // "::" serves IPv4 players too (as ::ffff:a.b.c.d), whatever the host's
    // net.ipv6.bindv6only says.
    if (!ec && address.is_v6()) acceptor_.set_option(asio::ip::v6_only(false), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) throw StartError("cannot listen on " + o.address + ":" + std::to_string(o.port) + ": " + ec.message(), 1);
}

std::uint16_t Listener::port() const { return acceptor_.local_endpoint().port(); }

tcp::endpoint Listener::local_endpoint() const { return acceptor_.local_endpoint(); }

void Listener::accept() {
    accept_armed_ = true;
    try {
        acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
            accepting_ = false;
            accept_armed_ = false;
            if (!running_()) return;
            if (ec) {
                // Out of descriptors, for instance: say so and try again shortly rather than spin.
                hub_.log(LogLevel::error, "accept failed: " + ec.message());
                return retry_accept();
            }
            admit(std::move(socket));
            accept();
        });
        accepting_ = true;
    } catch (const std::exception& e) {
        accept_armed_ = false;
        hub_.log(LogLevel::error, std::string("cannot wait for connections, trying again: ") + e.what());
        retry_accept();
    }
}

void Listener::retry_accept() {
    retry_.expires_after(ACCEPT_RETRY);
    retry_.async_wait([this](boost::system::error_code e) {
        accept_armed_ = false;
        if (!e && running_()) accept();
    });
    accept_armed_ = true;
}

void Listener::keep_accepting() {
    if (running_() && !accept_armed_) accept();
}

// An exception while admitting one connection (SSL_new failing under memory pressure, say)
// drops that connection alone: it is logged and counted, and accepting goes on.
template <typename Work>
void Listener::admission(const std::string& who, Work&& work) {
    try {
        work();
    } catch (const std::exception& e) {
        metrics_.admission_faults.Increment();
        hub_.log(LogLevel::error, "connection from " + who + " dropped while being admitted: " + e.what());
    }
}

// Over a cap the socket is closed here, before any TLS work. From a trusted proxy, the
// client's own cap is applied once its header has said who the client is.
void Listener::admit(tcp::socket socket) {
    boost::system::error_code ec;
    const auto peer = socket.remote_endpoint(ec);
    if (ec) return;  // already gone
    const auto handshake_deadline = std::chrono::steady_clock::now() + hub_.options().handshake_timeout;
    const std::string address = shown(peer.address());
    admission(address, [&] {
        if (hub_.options().proxy_protocol.contains(peer.address())) {
            return read_proxy_header(std::move(socket), peer.address(), handshake_deadline);
        }
        Arrival arrival{address, address_key(peer.address()), {}, handshake_deadline};
        if (!within_rate(arrival.key)) return;
        ConnectionLimits::Slot slot;
        if (!within_caps(limits_.admit(arrival.key, slot), arrival.key)) return;
        start_session(std::move(socket), std::move(arrival), std::move(slot));
    });
}

void Listener::read_proxy_header(tcp::socket socket, const asio::ip::address& proxy,
                                 std::chrono::steady_clock::time_point handshake_deadline) {
    ConnectionLimits::Slot slot;
    if (!within_caps(limits_.admit_unknown(slot), address_key(proxy))) return;
    const std::uint64_t id = next_pending_++;
    auto reader = std::make_shared<ProxyReader>(
        std::move(socket), handshake_deadline,
        [this, id](ProxyReader::Outcome outcome, tcp::socket&& s, const ProxyHeader& header, std::string after) {
            auto pending = pending_proxies_.extract(id);
            if (pending.empty()) return;
            on_proxy_header(outcome, std::move(s), header, std::move(after), std::move(pending.mapped()));
        });
    pending_proxies_.emplace(id, PendingProxy{reader, std::move(slot), proxy, handshake_deadline});
    reader->start();
}

void Listener::on_proxy_header(ProxyReader::Outcome outcome, tcp::socket socket, const ProxyHeader& header,
                               std::string after, PendingProxy pending) {
    const std::string proxy_key = address_key(pending.proxy);
    switch (outcome) {
        case ProxyReader::Outcome::read: break;
        case ProxyReader::Outcome::bad:
            metrics_.proxy_header_bad.Increment();
            return refused(proxy_key, "bad PROXY header");
        case ProxyReader::Outcome::timeout:
            metrics_.proxy_header_timeout.Increment();
            return refused(proxy_key, "no PROXY header in time");
        case ProxyReader::Outcome::closed:
            if (!running_()) return;
            metrics_.proxy_header_closed.Increment();
            return refused(proxy_key, "closed before its PROXY header");
    }
    // A connection the proxy makes for itself (LOCAL: a health check) is counted under a key
    // of its own, apart from the players and free of the arrival rate: the proxy is trusted
    // and its checks must never be refused for what players do. Clients the proxy carries
    // but cannot name (UNKNOWN, UNIX, UDP) share one key per proxy: each is a player, but
    // nothing tells two of them apart, and a key per connection would let one client pass
    // every cap and the join lockout.
    Arrival arrival{shown(pending.proxy) + " (the proxy itself)", proxy_key + " (local)", std::move(after),
                    pending.deadline};
    if (header.tcp) {
        arrival.address = shown(header.tcp->source) + " via " + shown(pending.proxy);
        arrival.key = address_key(header.tcp->source);
    } else if (header.unnamed) {
        arrival.address = "an unnamed client via " + shown(pending.proxy);
        arrival.key = proxy_key + " (unnamed)";
    }
    if ((header.tcp || header.unnamed) && !within_rate(arrival.key)) return;
    admission(arrival.address, [&] {
        if (!within_caps(limits_.assign(arrival.key, pending.slot), arrival.key)) return;
        start_session(std::move(socket), std::move(arrival), std::move(pending.slot));
    });
}

// Counts a new connection from `key`, or counts and logs its refusal; true when admitted.
bool Listener::within_rate(const std::string& key) {
    if (arrivals_.admit(key, Clock::now())) return true;
    metrics_.refused_new_rate.Increment();
    refused(key, "new connections per address");
    return false;
}

// Counts and logs a refusal by a cap; true when there was none.
bool Listener::within_caps(ConnectionLimits::Refusal refusal, const std::string& key) {
    switch (refusal) {
        case ConnectionLimits::Refusal::none: return true;
        case ConnectionLimits::Refusal::per_address:
            metrics_.refused_per_address.Increment();
            refused(key, "per-address cap");
            return false;
        case ConnectionLimits::Refusal::total:
            metrics_.refused_total_cap.Increment();
            refused(key, "total cap");
            return false;
    }
    return false;
}

void Listener::start_session(tcp::socket socket, Arrival arrival, ConnectionLimits::Slot slot) {
    // The session's socket is of the I/O context's own executor type, so that nothing on
    // its hot path goes through a type-erased executor: the descriptor moves over to one.
    boost::system::error_code ec;
    const auto protocol = socket.local_endpoint(ec).protocol();
    if (ec) return;  // already gone
    Session::Socket own(ioc_.get_executor(), protocol, socket.release());
    auto session = std::make_shared<Session>(std::move(own), tls_, hub_, std::move(arrival), std::move(slot));
    session->start(hub_.add(session));
}

// The first refusal is logged at once; the ones after it are summed up per address in one
// line a minute, so that a flood of connections does not become a flood of log lines.
void Listener::refused(const std::string& key, const char* why) {
    if (!reporting_refusals_) {
        reporting_refusals_ = true;
        hub_.log(LogLevel::warning, std::string("connection refused from ") + key + ": " + why);
        arm_refusal_report();
        return;
    }
    std::string what = key + " (" + why + ")";
    if (refusals_.size() >= MAX_REFUSAL_KEYS && !refusals_.contains(what)) {
        what = std::string("other addresses (") + why + ")";
    }
    ++refusals_[what];
}

void Listener::arm_refusal_report() {
    refusal_report_.expires_after(REFUSAL_REPORT_PERIOD);
    refusal_report_.async_wait([this](boost::system::error_code ec) {
        if (ec) return;
        if (refusals_.empty()) {
            reporting_refusals_ = false;
            return;
        }
        for (const auto& [what, n] : refusals_) {
            hub_.log(LogLevel::warning,
                     "connections refused in the last minute: " + std::to_string(n) + " from " + what);
        }
        refusals_.clear();
        arm_refusal_report();
    });
}

void Listener::stop_accepting() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    accepting_ = false;
    // Headers still awaited end now; their readers report back as closed.
    std::vector<std::shared_ptr<ProxyReader>> readers;
    for (const auto& [id, p] : pending_proxies_) readers.push_back(p.reader);
    for (const auto& r : readers) r->cancel();
    retry_.cancel();
}

void Listener::stop_reports() { refusal_report_.cancel(); }

void Listener::forget_idle_arrivals(Clock::time_point now) {
    if (now - arrivals_pruned_ >= NEW_CONNECTION_WINDOW) {
        arrivals_.forget_idle(now);
        arrivals_pruned_ = now;
    }
}

}  // namespace korvel::rooms
