// The network front as it meets the field: connections from a trusted proxy with their PROXY
// header, the TLS suites on offer, the accept loop under faults brought about in the real
// executable (tests/support/rooms/fault_shim.cpp, preloaded), a standard output that goes away, and
// close codes in the metrics. The real korvel-rooms on 127.0.0.x, real TLS.
#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <map>
#include <thread>

#include "protocol/messages.hpp"
#include "rooms/core/proxy_header.hpp"
#include "support/loopback.hpp"
#include "support/pki.hpp"
#include "support/rooms/room_steps.hpp"
#include "support/rooms/rooms_fixture.hpp"
#include "support/tree.hpp"

namespace korvel::test {
namespace {

using korvel::protocol::Json;
using korvel::rooms::ProxiedTcp;
using korvel::rooms::ProxyHeader;
using namespace std::chrono_literals;

const std::string EXE = KORVEL_ROOMS_EXE;

// The version 2 header a proxy sends for a client at `source` (port 40000).
std::string proxy_v2(const char* source, std::uint16_t port) {
    const auto local = boost::asio::ip::make_address("127.0.0.1");
    return korvel::rooms::write_proxy_header_v2(
        {ProxiedTcp{boost::asio::ip::make_address(source), local, 40000, port}});
}

class Front : public RoomsFixture {
protected:
    bool logged(const std::string& line) {
        return server_->wait_for_line([&](const std::string& l) { return l.ends_with(line); }).has_value();
    }

    void TearDown() override {
        RoomsFixture::TearDown();
        if (!server_) return;
        EXPECT_EQ(server_->stop(), 0);
    }
};

TEST_F(Front, ATrustedProxyNamesTheClientInAHeaderItMustSend) {
    start({"--proxy-protocol", "127.0.0.1", "--handshake-timeout", "1", "--max-connections-per-address", "2",
           "--metrics", "127.0.0.1:0"});
    // A version 2 header cut into three TCP segments, then TLS: the client is who it names.
    const std::string v2 = proxy_v2("203.0.113.7", port_);
    WsClient a = client("127.0.0.1", {v2.substr(0, 5), v2.substr(5, 9), v2.substr(14)});
    EXPECT_TRUE(logged("opened from 203.0.113.7 via 127.0.0.1"));
    // Version 1, as curl --haproxy-protocol sends it. The per-address cap counts 203.0.113.7:
    // this second one fits, a third is closed before TLS...
    WsClient b = client("127.0.0.1", {"PROXY TCP4 203.0.113.7 127.0.0.1 40001 " + std::to_string(port_) + "\r\n"});
    EXPECT_ANY_THROW(client("127.0.0.1", {v2}));
    EXPECT_TRUE(logged("connection refused from 203.0.113.7: per-address cap"));
    // ...while the proxy's own address, which carries every client, is capped by nothing.
    WsClient c = client("127.0.0.1", {proxy_v2("198.51.100.1", port_)});
    a.send(R"({"type": "create"})");
    const Json created = Json::parse(*a.read());
    c.send(korvel::protocol::to_text(korvel::protocol::make_join(created.at("code").get<std::string>())));
    EXPECT_EQ(read_type(c), "joined");
    // LOCAL, the proxy's own connection (a health check): served as the proxy itself.
    WsClient d = client("127.0.0.1", {korvel::rooms::write_proxy_header_v2(ProxyHeader{})});
    EXPECT_TRUE(logged("opened from 127.0.0.1 (the proxy itself)"));

    // From the proxy, a connection without a proper header within the deadline is dropped.
    EXPECT_ANY_THROW(client("127.0.0.1"));                                          // TLS at once
    EXPECT_ANY_THROW(client("127.0.0.1", {"PROXY TCP4 203.0.113.7 1.2.3.4\r\n"}));  // a bad header
    SilentSocket silent(port_, "127.0.0.1");
    EXPECT_TRUE(silent.closed_by_server());  // nothing: closed after the handshake time-out (1 s)
    // From anywhere else a header is refused (TLS fails on it), and no header is needed.
    EXPECT_ANY_THROW(client("127.0.0.2", {v2}));
    WsClient e = client("127.0.0.2");
    EXPECT_TRUE(logged("opened from 127.0.0.2"));

    wait_for_metric("korvel_rooms_proxy_header_failures_total{reason=\"bad\"}", 2);
    auto m = metrics();
    EXPECT_EQ(m["korvel_rooms_proxy_header_failures_total{reason=\"timeout\"}"], 1);
    EXPECT_EQ(m["korvel_rooms_connections_refused_total{reason=\"per_address\"}"], 1);
    EXPECT_EQ(m["korvel_rooms_handshake_failures_total"], 1);  // the header from 127.0.0.2
    EXPECT_EQ(m["korvel_rooms_sessions"], 5);
    for (WsClient* w : {&a, &b, &c, &d, &e}) w->close();
}

// Connections the proxy cannot name (UNKNOWN, UNIX, UDP) share one key per proxy, so that one
// client behind them is still held to every cap; the proxy's own health checks (LOCAL) have a
// key of their own, which neither those nor the players can fill. Two live connections per key.
TEST_F(Front, ClientsAProxyCannotNameShareOneKeyApartFromItsHealthChecks) {
    start({"--proxy-protocol", "127.0.0.1", "--max-connections-per-address", "2", "--metrics", "127.0.0.1:0"});
    ProxyHeader unnamed;
    unnamed.unnamed = true;
    const std::string unknown = korvel::rooms::write_proxy_header_v2(unnamed);
    const std::string unknown_v1 = "PROXY UNKNOWN\r\n";
    const std::string local = korvel::rooms::write_proxy_header_v2(ProxyHeader{});
    const struct {
        const char* name;
        std::string header;
        bool admitted;
    } steps[] = {
        {"unnamed, version 2", unknown, true},
        {"unnamed, version 1", unknown_v1, true},
        {"a third unnamed one", unknown, false},
        {"a health check beside them", local, true},
        {"a second health check", local, true},
        {"a third health check", local, false},
        {"a named client beside them", proxy_v2("203.0.113.7", port_), true},
    };
    std::vector<WsClient> open;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.admitted) {
            open.push_back(client("127.0.0.1", {s.header}));
        } else {
            EXPECT_ANY_THROW(client("127.0.0.1", {s.header}));
        }
    }
    EXPECT_TRUE(logged("opened from an unnamed client via 127.0.0.1"));
    EXPECT_TRUE(logged("opened from 127.0.0.1 (the proxy itself)"));
    EXPECT_TRUE(server_->wait_for("connection refused from 127.0.0.1 (unnamed): per-address cap"));
    wait_for_metric("korvel_rooms_connections_refused_total{reason=\"per_address\"}", 2);
    EXPECT_EQ(metrics()["korvel_rooms_sessions"], 5);
    for (auto& w : open) w.close();
}

// Connections still waiting for their header do not hold up a stop.
TEST_F(Front, AStopDoesNotWaitForHeaders) {
    start({"--proxy-protocol", "127.0.0.1", "--metrics", "127.0.0.1:0"});
    SilentSocket silent(port_, "127.0.0.1");
    wait_for_metric("korvel_rooms_connections_open", 1);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(server_->stop(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s) << "the handshake time-out is 10 s";
    server_.reset();
}

// openssl s_client against the server, one suite or protocol at a time. A refusal must be the
// server's: an alert it sent, not a client that offered nothing.
TEST_F(Front, OnlyTls13AndForwardSecretAeadSuitesOfTls12) {
    const struct {
        const char* offer;
        bool rsa;  // the server's certificate: RSA, else P-256
        std::vector<std::string> args;
        const char* accepted;  // the protocol negotiated, or nullptr for a refusal
    } cases[] = {
        {"TLS 1.3", false, {"-tls1_3"}, "TLSv1.3"},
        {"TLS 1.3, RSA certificate", true, {"-tls1_3"}, "TLSv1.3"},
        {"ECDHE-ECDSA-AES128-GCM-SHA256", false, {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256"}, "TLSv1.2"},
        {"ECDHE-RSA-AES128-GCM-SHA256", true, {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"}, "TLSv1.2"},
        {"ECDHE-RSA-CHACHA20-POLY1305", true, {"-tls1_2", "-cipher", "ECDHE-RSA-CHACHA20-POLY1305"}, "TLSv1.2"},
        {"AES128-SHA", true, {"-tls1_2", "-cipher", "AES128-SHA:@SECLEVEL=0"}, nullptr},
        {"AES128-GCM-SHA256 (static RSA)", true, {"-tls1_2", "-cipher", "AES128-GCM-SHA256:@SECLEVEL=0"}, nullptr},
        {"ECDHE-RSA-AES128-SHA (CBC)", true, {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA:@SECLEVEL=0"}, nullptr},
        {"DHE-RSA-AES128-GCM-SHA256", true, {"-tls1_2", "-cipher", "DHE-RSA-AES128-GCM-SHA256:@SECLEVEL=0"}, nullptr},
        {"TLS 1.1", true, {"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"}, nullptr},
    };
    start({}, {}, {test_pki().rsa_cert, test_pki().rsa_key, test_pki().ca_cert});
    const std::uint16_t rsa_port = port_;
    RoomsServer ecdsa(EXE);
    const std::uint16_t ecdsa_port = ecdsa.port();
    const auto try_offer = [&](const auto& c) {
        SCOPED_TRACE(c.offer);
        std::string command =
            "exec openssl s_client -brief -connect 127.0.0.1:" + std::to_string(c.rsa ? rsa_port : ecdsa_port) +
            " -servername localhost -CAfile '" + test_pki().ca_cert.string() + "' -verify_return_error";
        for (const auto& a : c.args) command += " '" + a + "'";
        Child openssl({"/bin/sh", "-c", command + " </dev/null 2>&1"});
        const auto status = openssl.wait_exit(20s);
        if (c.accepted) {
            EXPECT_EQ(status, 0);
            EXPECT_TRUE(openssl.wait_for(std::string("Protocol version: ") + c.accepted, 0ms));
        } else {
            EXPECT_NE(status, 0);
            EXPECT_TRUE(openssl.wait_for("SSL alert number", 0ms)) << "refused by the client, not the server?";
        }
        if (HasFailure()) {
            for (const auto& line : openssl.lines()) std::cerr << "openssl: " << line << '\n';
        }
    };
    for (const auto& c : cases) try_offer(c);
    // A reloaded certificate comes with the same policy.
    server_->signal(SIGHUP);
    ASSERT_TRUE(logged("certificate reloaded"));
    for (const auto& c : cases) {
        if (c.rsa) try_offer(c);
    }
    EXPECT_EQ(ecdsa.stop(), 0);
}

TEST_F(Front, AFaultWhileAdmittingDropsThatConnectionAndAcceptingGoesOn) {
    // SSL_new fails for the first three connections, as it does out of memory.
    start({"--metrics", "127.0.0.1:0"}, {"LD_PRELOAD=" KORVEL_FAULT_PRELOAD, "KORVEL_FAIL_SSL_NEW=3"});
    for (int i = 0; i < 3; ++i) EXPECT_ANY_THROW(client("127.0.0.1", {}, 3s)) << i;
    WsClient a = client(), b = client();
    a.send(R"({"type": "create"})");
    EXPECT_EQ(read_type(a), "created");
    EXPECT_TRUE(server_->wait_for("connection from 127.0.0.1 dropped while being admitted: "));
    wait_for_metric("korvel_rooms_admission_faults_total", 3);
    EXPECT_EQ(http_get(server_->metrics_port(), "/healthz").status, 200);
    a.close();
    b.close();
}

TEST_F(Front, HealthSaysUnavailableWhileNoConnectionCanBeAccepted) {
    // The first 30 accepts fail as when the process is out of descriptors: the server waits
    // 100 ms between attempts, about 3 s in all.
    const std::string port = std::to_string(free_port());
    start({"--port", port, "--metrics", "127.0.0.1:0"},
          {"LD_PRELOAD=" KORVEL_FAULT_PRELOAD, "KORVEL_FAIL_ACCEPT=30", "KORVEL_FAIL_ACCEPT_PORT=" + port});
    const auto health_becomes = [&](int status) {
        for (int i = 0; i < 400; ++i) {
            if (http_get(server_->metrics_port(), "/healthz").status == status) return true;
            std::this_thread::sleep_for(25ms);
        }
        return false;
    };
    EXPECT_TRUE(health_becomes(503));
    EXPECT_TRUE(server_->wait_for("accept failed: Too many open files"));
    EXPECT_TRUE(health_becomes(200));
    WsClient a = client();
    a.send(R"({"type": "create"})");
    EXPECT_EQ(read_type(a), "created");
    a.close();
}

TEST_F(Front, CloseCodesKeepAFixedSetOfLabels) {
    start({"--metrics", "127.0.0.1:0"});
    const auto series = [&] {
        std::size_t n = 0;
        for (const auto& [name, value] : metrics()) n += name.starts_with("korvel_rooms_connections_closed_total{");
        return n;
    };
    const std::size_t before = series();
    std::vector<std::uint16_t> codes = {1000, 1001, 0, 3000, 5000, 65535};
    for (std::uint16_t code = 4000; code < 4020; ++code) codes.push_back(code);
    for (const auto code : codes) client().close(code);
    wait_for_metric("korvel_rooms_connections_open", 0);
    EXPECT_EQ(series(), before) << "a client's close code made a series of its own";
    auto m = metrics();
    const std::map<std::string, double> expected = {{"1000", 1},         {"1001", 1},  {"1005", 1},
                                                    {"application", 20}, {"other", 3}, {"none", 0}};
    for (const auto& [label, count] : expected) {
        EXPECT_EQ(m["korvel_rooms_connections_closed_total{code=\"" + label + "\"}"], count) << label;
    }
}

// `korvel-rooms | head -n 2`: once head has gone, every log line meets a closed pipe.
TEST(FrontOutput, AClosedStandardOutputEndsNothing) {
    std::vector<std::string> argv = {"/bin/bash", "-c", "exec \"$0\" \"$@\" > >(exec head -n 2)"};
    for (const auto& a : rooms_argv(EXE)) argv.push_back(a);
    Child server(argv);
    const std::uint16_t port = server.port();
    // The end of head's output: it has passed on its two lines and gone.
    EXPECT_FALSE(server.wait_for_line([](const std::string&) { return false; }, 10s, 2));
    WsClient a(port, test_pki().ca_cert.string()), b(port, test_pki().ca_cert.string());
    a.send(R"({"type": "create"})");
    const Json created = Json::parse(*a.read());
    b.send(korvel::protocol::to_text(korvel::protocol::make_join(created.at("code").get<std::string>())));
    EXPECT_EQ(read_type(b), "joined");
    EXPECT_EQ(read_type(b), "start");
    a.close();
    EXPECT_EQ(read_type(b), "peer_left");
    b.close();
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait_exit(), 0);
}

}  // namespace
}  // namespace korvel::test
