// The metrics endpoint in one process: what each request is answered, and what a request that
// is not HTTP, too large or cut short gets (no answer, the connection closed, the endpoint
// still serving the next one). Real TCP on 127.0.0.1; the endpoint's I/O context runs on a
// thread of its own, the clients block, and every read ends with the connection, which the
// endpoint closes after each answer or failure (at the latest at its 2 s request deadline).
#include <boost/asio/post.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "rooms/front/metrics_http.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using korvel::rooms::HealthState;
using korvel::rooms::MetricsHttp;

const std::string SCRAPE = "# TYPE korvel_rooms_sessions gauge\nkorvel_rooms_sessions 3\n";

// An endpoint on a free port of 127.0.0.1, serving SCRAPE and `health`.
class Endpoint {
public:
    explicit Endpoint(HealthState health = {})
        : http_(ioc_, tcp::endpoint(asio::ip::address_v4::loopback(), 0), [] { return SCRAPE; },
                [health] { return health; }) {
        http_.start();
        thread_ = std::thread([this] { ioc_.run(); });
    }
    ~Endpoint() {
        asio::post(ioc_, [this] { http_.stop(); });
        thread_.join();
    }
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    std::uint16_t port() const { return port_; }

    // Sends `request` (`close`: then closes our sending side, as a client cut off) and returns
    // every byte the endpoint wrote back before it closed the connection.
    std::string exchange(const std::string& request, bool close = false) const {
        asio::io_context ioc;
        tcp::socket socket(ioc);
        socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_));
        boost::system::error_code ec;
        asio::write(socket, asio::buffer(request), ec);
        if (close) socket.shutdown(tcp::socket::shutdown_send, ec);
        std::string reply;
        char buffer[4096];
        for (;;) {
            const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
            reply.append(buffer, n);
            if (ec) break;
        }
        return reply;
    }

private:
    asio::io_context ioc_;
    MetricsHttp http_;
    std::uint16_t port_ = http_.local_endpoint().port();
    std::thread thread_;
};

// An answer taken apart: its status line, its headers by name and its body.
struct Answer {
    std::string status_line;
    std::string body;
    std::string raw;

    explicit Answer(const std::string& reply) : raw(reply) {
        const auto line_end = reply.find("\r\n");
        const auto head_end = reply.find("\r\n\r\n");
        if (line_end == std::string::npos || head_end == std::string::npos) return;
        status_line = reply.substr(0, line_end);
        body = reply.substr(head_end + 4);
    }
    std::optional<std::string> header(const std::string& name) const {
        const auto at = raw.find("\r\n" + name + ": ");
        if (at == std::string::npos || at > raw.find("\r\n\r\n")) return std::nullopt;
        const auto start = at + 4 + name.size();
        return raw.substr(start, raw.find("\r\n", start) - start);
    }
};

struct RequestCase {
    const char* name;
    std::string request;
    HealthState health;
    std::string status_line;
    std::string body;
};

// Each path and method, each health state, and the version answered in.
TEST(MetricsHttp, AnswersEachPathAndMethod) {
    const auto get = [](const std::string& target, const char* version = "1.1") {
        return "GET " + target + " HTTP/" + version + "\r\nHost: rooms\r\n\r\n";
    };
    const RequestCase cases[] = {
        {"a scrape", get("/metrics"), {}, "HTTP/1.1 200 OK", SCRAPE},
        {"a scrape over HTTP/1.0", get("/metrics", "1.0"), {}, "HTTP/1.0 200 OK", SCRAPE},
        {"alive", get("/healthz"), {}, "HTTP/1.1 200 OK", "ok\n"},
        {"ready", get("/readyz"), {}, "HTTP/1.1 200 OK", "ready\n"},
        {"not alive", get("/healthz"), {"not accepting", ""}, "HTTP/1.1 503 Service Unavailable", "not accepting\n"},
        {"alive while not ready", get("/healthz"), {"", "draining"}, "HTTP/1.1 200 OK", "ok\n"},
        {"not ready", get("/readyz"), {"", "draining"}, "HTTP/1.1 503 Service Unavailable", "draining\n"},
        {"an unknown path", get("/nothing"), {}, "HTTP/1.1 404 Not Found", "not found\n"},
        {"a known path with a query", get("/metrics?name=x"), {}, "HTTP/1.1 404 Not Found", "not found\n"},
        {"a path that only starts like a known one", get("/metricsz"), {}, "HTTP/1.1 404 Not Found", "not found\n"},
        {"an absolute URL", get("http://rooms/metrics"), {}, "HTTP/1.1 404 Not Found", "not found\n"},
        {"POST", "POST /metrics HTTP/1.1\r\nHost: rooms\r\nContent-Length: 0\r\n\r\n", {},
         "HTTP/1.1 405 Method Not Allowed", "not found\n"},
        {"DELETE of an unknown path", "DELETE /nothing HTTP/1.1\r\nHost: rooms\r\n\r\n", {},
         "HTTP/1.1 405 Method Not Allowed", "not found\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Endpoint endpoint(c.health);
        const Answer a(endpoint.exchange(c.request));
        EXPECT_EQ(a.status_line, c.status_line) << a.raw;
        EXPECT_EQ(a.body, c.body);
        EXPECT_EQ(a.header("Content-Length"), std::to_string(c.body.size()));
        EXPECT_EQ(a.header("Connection").value_or("close"), "close") << "one answer per connection";
    }
}

// HEAD: the answer a GET would get, with its length, without the body.
TEST(MetricsHttp, HeadAnswersTheLengthWithoutTheBody) {
    const Endpoint endpoint;
    const Answer scrape(endpoint.exchange("HEAD /metrics HTTP/1.1\r\nHost: rooms\r\n\r\n"));
    EXPECT_EQ(scrape.status_line, "HTTP/1.1 200 OK") << scrape.raw;
    EXPECT_EQ(scrape.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_EQ(scrape.header("Content-Length"), std::to_string(SCRAPE.size()));
    EXPECT_EQ(scrape.body, "");
    const Answer missing(endpoint.exchange("HEAD /nothing HTTP/1.1\r\nHost: rooms\r\n\r\n"));
    EXPECT_EQ(missing.status_line, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(missing.body, "");
}

struct HostileCase {
    const char* name;
    std::string request;
    bool cut;  // the client closes its side after sending
};

// Requests that are no HTTP request the endpoint takes: no answer at all, the connection
// closed, and the endpoint goes on answering. Two requests in one go get one answer.
TEST(MetricsHttp, AMalformedLargeOrCutRequestIsDroppedAndTheNextIsAnswered) {
    const std::string huge_header = "GET /metrics HTTP/1.1\r\nX-Pad: " + std::string(8192, 'a') + "\r\n\r\n";
    const HostileCase cases[] = {
        {"bytes that are not HTTP", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc", 9), true},
        {"a request line without a version", "GET /metrics\r\n\r\n", false},
        {"a bad version", "GET /metrics HTTP/9.x\r\n\r\n", false},
        {"a header line without a colon", "GET /metrics HTTP/1.1\r\nHost rooms\r\n\r\n", false},
        {"headers over the limit", huge_header, false},
        {"a header that never ends", "GET /metrics HTTP/1.1\r\nX-Pad: " + std::string(100'000, 'a'), false},
        {"a request cut in its request line", "GET /metr", true},
        {"a request cut in its headers", "GET /metrics HTTP/1.1\r\nHost: ro", true},
        {"a body, which no path takes", "POST /metrics HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", false},
        {"a body that is said to be huge", "PUT /metrics HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\nx", true},
        {"a chunked body", "POST /metrics HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", false},
        {"nothing", "", true},
    };
    const Endpoint endpoint;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(endpoint.exchange(c.request, c.cut), "");
        const Answer next(endpoint.exchange("GET /healthz HTTP/1.1\r\n\r\n"));
        EXPECT_EQ(next.status_line, "HTTP/1.1 200 OK");
    }
    const std::string two = "GET /healthz HTTP/1.1\r\n\r\nGET /readyz HTTP/1.1\r\n\r\n";
    const Answer one(endpoint.exchange(two));
    EXPECT_EQ(one.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(one.body, "ok\n") << "only the first request is answered";
}

}  // namespace
