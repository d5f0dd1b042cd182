/*
 * Test helpers for the room server: a single HTTP GET against the metrics port, a parser that
 * turns the Prometheus text into a name-to-value map, and a private redis-server run as a Child.
 * RedisServer keeps its port and options in fields, so start() can be called again after stop()
 * and relaunches on the same port.
 */
#include "support.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <sstream>
#include <stdexcept>
#include <vector>

#include "support/loopback.hpp"

namespace korvel::test {

// Throws on any connection, write or read failure. The ten-second expiry covers the connect, the
// write and the read together, so a silent server fails the test instead of hanging it.
HttpReply http_get(std::uint16_t port, const std::string& target) {
    namespace beast = boost::beast;
    namespace http = beast::http;
    boost::asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.expires_after(std::chrono::seconds(10));
    stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    // Version 11 means HTTP/1.1, which requires the Host header set next.
    http::request<http::empty_body> req(http::verb::get, target, 11);
    req.set(http::field::host, "127.0.0.1");
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    return {static_cast<int>(res.result_int()), res.body()};
}

std::map<std::string, double> parse_metrics(const std::string& text) {
    std::map<std::string, double> values;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // The value is the field after the last space, so spaces inside labels stay in the key.
        // For example, `rooms_open{a="x y"} 3` maps `rooms_open{a="x y"}` to 3.
        const auto space = line.rfind(' ');
        values[line.substr(0, space)] = std::stod(line.substr(space + 1));
    }
    return values;
}

RedisServer::RedisServer(std::string password) : port_(free_port()), password_(std::move(password)) { start(); }

RedisServer::RedisServer(std::uint16_t port, std::string config) : port_(port), config_(std::move(config)) { start(); }

void RedisServer::start() {
    // A configuration file has to be redis-server's first argument, so it is pushed before the
    // options. Passing `--save ""` turns off snapshots.
    std::vector<std::string> argv = {"/usr/bin/redis-server"};
    if (!config_.empty()) argv.push_back(config_);
    argv.insert(argv.end(),
                {"--port", std::to_string(port_), "--bind", "127.0.0.1", "--save", "", "--appendonly", "no"});
    if (!password_.empty()) argv.insert(argv.end(), {"--requirepass", password_});
    process_ = std::make_unique<Child>(argv);
    // Blocks for up to Child::wait_for's default of ten seconds until redis-server prints its
    // ready line.
    if (!process_->wait_for("Ready to accept connections")) throw std::runtime_error("redis-server did not start");
}

void RedisServer::signal(int sig) {
    if (process_) process_->signal(sig);
}

// Resetting process_ destroys the Child, and its destructor kills and reaps the process if
// wait_exit gave up. The port is kept, so start() reuses it.
void RedisServer::stop(int sig) {
    if (!process_) return;
    process_->signal(sig);
    process_->wait_exit();
    process_.reset();
}

}  // namespace korvel::test
