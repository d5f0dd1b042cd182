// /metrics and /healthz over plain HTTP, served by Beast on the server's own I/O thread: the
// counts it reads are those of that thread, so nothing needs a lock, and it adds no thread.
// Meant for a loopback or private address that a Prometheus scraper reaches; each request
// gets one answer and the connection is closed. A handful of connections at a time at most,
// each with a short deadline, so that it cannot be used to tie the server up.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace korvel::rooms {

class MetricsHttp {
public:
    using Text = std::function<std::string()>;
    using Healthy = std::function<bool()>;

    // Binds at once; throws boost::system::system_error when it cannot.
    MetricsHttp(boost::asio::io_context& ioc, const boost::asio::ip::tcp::endpoint& where, Text metrics,
                Healthy healthy);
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
