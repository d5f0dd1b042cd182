/*
 * Talks to a local HTTP port with Boost.Beast: one synchronous GET on a fresh connection per call,
 * and a line-by-line reader for the Prometheus text it returns.
 */
#include "support/rooms/http_get.hpp"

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

namespace korvel::test {

HttpReply http_get(std::uint16_t port, const std::string& target) {
    namespace beast = boost::beast;
    namespace http = beast::http;
    boost::asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.expires_after(std::chrono::seconds(10));
    stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    // The 11 is HTTP/1.1, which requires a Host header; the next line sets it.
    http::request<http::empty_body> req(http::verb::get, target, 11);
    req.set(http::field::host, "127.0.0.1");
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    // Reads exactly one response, and the connection closes when the stream goes out of scope on
    // return.
    http::read(stream, buffer, res);
    return {static_cast<int>(res.result_int()), res.body()};
}

std::map<std::string, double> parse_metrics(const std::string& text) {
    std::map<std::string, double> values;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Blank lines and # lines (HELP, TYPE) are skipped.
        if (line.empty() || line[0] == '#') continue;
        // The value is taken after the last space, so for x{a="b"} 3 the key is x{a="b"} and the
        // value 3. A repeated key keeps the later line's value, and a non-numeric value makes stod
        // throw.
        const auto space = line.rfind(' ');
        values[line.substr(0, space)] = std::stod(line.substr(space + 1));
    }
    return values;
}

}  // namespace korvel::test
