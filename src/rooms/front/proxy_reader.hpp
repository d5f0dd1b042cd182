// The first step of a connection from a trusted proxy, before TLS: its PROXY protocol header,
// read on the bare socket within the handshake deadline and MAX_PROXY_HEADER bytes. The proxy
// sends the header and the client's first TLS bytes together, so whatever came after the
// header is handed on with the socket, for the TLS handshake to start from.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "rooms/core/proxy_header.hpp"

namespace korvel::rooms {

class ProxyReader : public std::enable_shared_from_this<ProxyReader> {
public:
    enum class Outcome { read, bad, timeout, closed };
    // Called once. With `read`: the header and the bytes after it; otherwise the socket is to
    // be dropped.
    using Done = std::function<void(Outcome, boost::asio::ip::tcp::socket&&, const ProxyHeader&, std::string after)>;

    ProxyReader(boost::asio::ip::tcp::socket&& socket, std::chrono::steady_clock::time_point deadline, Done done);

    void start();
    // Gives up at once (the server is stopping): `done` hears `closed`.
    void cancel();

private:
    void read_more();
    void finish(Outcome outcome, const ProxyHeader& header = {}, std::size_t length = 0);

    boost::asio::ip::tcp::socket socket_;
    boost::asio::steady_timer deadline_;
    Done done_;
    std::array<unsigned char, MAX_PROXY_HEADER> buffer_{};
    std::size_t filled_ = 0;
    bool timed_out_ = false;
    bool cancelled_ = false;
    bool finished_ = false;
};

}  // namespace korvel::rooms
