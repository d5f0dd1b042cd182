// /metrics, /healthz and /readyz over plain HTTP, served by Beast on the server's own I/O
// thread: the counts it reads are those of that thread, so nothing needs a lock, and it adds
// no thread. Meant for a loopback or private address that a Prometheus scraper and a load
// balancer's health checks reach; each request gets one answer and the connection is closed.
//
// Load cannot starve the health checks: a connection has 2 s to send its request, and when
// every slot is taken the oldest connection still waiting for its request is closed to make
// room, so idle connections never keep a check from being answered. stop() closes the
// listener and every open connection at once: an idle scraper never delays the exit.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace korvel::rooms {

// What the health endpoints answer: an empty reason is 200, anything else 503 with that reason
// as its one line.
struct HealthState {
    std::string not_live;   // /healthz: the process is up and accepting players
    std::string not_ready;  // /readyz: this instance should be sent new players now
};

class MetricsHttp {
public:
    using Text = std::function<std::string()>;
    using Health = std::function<HealthState()>;

    // Binds at once; throws boost::system::system_error when it cannot.
    MetricsHttp(boost::asio::io_context& ioc, const boost::asio::ip::tcp::endpoint& where, Text metrics, Health health);
    ~MetricsHttp();

    boost::asio::ip::tcp::endpoint local_endpoint() const;
    void start();
    void stop();

    struct Shared;  // what the acceptor and its exchanges share

private:
    void accept();
    static void accept_next(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> shared_;
};

}  // namespace korvel::rooms
