// The door of the room server: it accepts connections, reads the PROXY header of those a
// trusted proxy brings, applies the arrival rate and the connection caps before any TLS work,
// and hands each admitted connection to a new session. Refusals are logged, the first at once
// and the rest summed up per address once a minute, so that a flood of connections does not
// become a flood of log lines. The caps themselves (ConnectionLimits, ArrivalRate) belong to
// the server, since the sessions' slots must outlive the I/O context; the listener only uses
// them.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "rooms/core/limits.hpp"
#include "rooms/front/hub.hpp"
#include "rooms/front/metrics.hpp"
#include "rooms/front/options.hpp"
#include "rooms/front/proxy_reader.hpp"
#include "rooms/front/session.hpp"

namespace korvel::rooms {

// The cap on open connections: --max-connections, lowered to what the open file limit leaves
// room for (then `note` says so, for the log).
std::size_t connection_cap(const Options& o, std::string& note);

class Listener {
public:
    using TlsContext = std::shared_ptr<boost::asio::ssl::context>;

    // Binds and listens on --address:--port (StartError with status 1 when it cannot, 2 on a
    // bad address). `tls` is read at each new session, so that a reload reaches the next one;
    // `running` says whether the server still takes new players.
    Listener(boost::asio::io_context& ioc, const Options& o, Hub& hub, Metrics& metrics, ConnectionLimits& limits,
             ArrivalRate& arrivals, const TlsContext& tls, std::function<bool()> running);

    std::uint16_t port() const;
    boost::asio::ip::tcp::endpoint local_endpoint() const;
    // An accept is waiting for the next connection; false while a failure is waited out.
    bool accepting() const { return accepting_; }

    void accept();
    // The run loop caught an exception: if it cost the acceptor its pending accept, wait again.
    void keep_accepting();
    // Closes the listening socket and ends the PROXY headers still awaited.
    void stop_accepting();
    // Ends the refusal reports (at stop).
    void stop_reports();
    // Forgets the arrival counts of addresses quiet for a whole window (called by the sweep).
    void forget_idle_arrivals(Clock::time_point now);

private:
    // Connections from a trusted proxy whose header is still on its way, each holding its
    // place under the total cap; by a number of their own, so that a stop can end them.
    struct PendingProxy {
        std::shared_ptr<ProxyReader> reader;
        ConnectionLimits::Slot slot;
        boost::asio::ip::address proxy;
        std::chrono::steady_clock::time_point deadline;
    };

    void retry_accept();
    template <typename Work>
    void admission(const std::string& who, Work&& work);
    void admit(boost::asio::ip::tcp::socket socket);
    void read_proxy_header(boost::asio::ip::tcp::socket socket, const boost::asio::ip::address& proxy,
                           std::chrono::steady_clock::time_point handshake_deadline);
    void on_proxy_header(ProxyReader::Outcome outcome, boost::asio::ip::tcp::socket socket, const ProxyHeader& header,
                         std::string after, PendingProxy pending);
    bool within_rate(const std::string& key);
    bool within_caps(ConnectionLimits::Refusal refusal, const std::string& key);
    void start_session(boost::asio::ip::tcp::socket socket, Arrival arrival, ConnectionLimits::Slot slot);
    void refused(const std::string& key, const char* why);
    void arm_refusal_report();

    boost::asio::io_context& ioc_;
    Hub& hub_;
    Metrics& metrics_;
    ConnectionLimits& limits_;
    ArrivalRate& arrivals_;
    const TlsContext& tls_;
    std::function<bool()> running_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retry_;
    boost::asio::steady_timer refusal_report_;
    Clock::time_point arrivals_pruned_{};
    std::unordered_map<std::string, std::uint64_t> refusals_;  // since the last report
    bool reporting_refusals_ = false;
    std::unordered_map<std::uint64_t, PendingProxy> pending_proxies_;
    std::uint64_t next_pending_ = 0;
    // An accept is waiting for the next connection; false while a failure is waited out, so
    // /healthz says the instance takes no one.
    bool accepting_ = false;
    bool accept_armed_ = false;  // an accept or its retry is pending
};

}  // namespace korvel::rooms
