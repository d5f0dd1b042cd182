// The fixture of the tests that run one real korvel-rooms (KORVEL_ROOMS_EXE, which such a test
// is built with) and talk to it over TLS on 127.0.0.x: start it with options, open clients,
// read its metrics, and see its lines when a test fails. Each test's own fixture adds what it
// checks when the server ends.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/rooms/rooms_server.hpp"
#include "support/tree.hpp"  // KORVEL_ROOMS_EXE is found beside the test executable

#ifndef KORVEL_ROOMS_EXE
#error "a test of the room server is built with KORVEL_ROOMS_EXE, the executable under test"
#endif

namespace korvel::test {

class RoomsFixture : public ::testing::Test {
protected:
    void start(const std::vector<std::string>& options = {}, const std::vector<std::string>& env = {},
               const CertPair& pair = test_cert_pair()) {
        launch(RoomsLaunch{options, env, pair, {}});
    }
    void launch(const RoomsLaunch& launch) {
        server_ = std::make_unique<RoomsServer>(KORVEL_ROOMS_EXE, launch);
        port_ = server_->port();
    }

    WsClient client(const std::string& from = "127.0.0.1", const std::vector<std::string>& before_tls = {},
                    std::chrono::milliseconds timeout = std::chrono::seconds(10), int receive_buffer = 0) {
        return server_->client(from, before_tls, timeout, receive_buffer);
    }

    std::map<std::string, double> metrics() {
        const HttpReply reply = server_->get("/metrics");
        EXPECT_EQ(reply.status, 200);
        return parse_metrics(reply.body);
    }

    // Counts move on the server's I/O thread, a moment after what the test sees: a count that
    // settles after a close is awaited, bounded.
    bool wait_for_metric(const std::string& name, double value) {
        for (int i = 0; i < 200; ++i) {
            if (metrics()[name] == value) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << name << " never reached " << value << ", is " << metrics()[name];
        return false;
    }

    // A failed test shows what the server said; a fixture that checks more at the end calls
    // this first.
    void TearDown() override {
        if (server_ && HasFailure()) {
            for (const auto& line : server_->lines()) std::cerr << "server: " << line << '\n';
        }
    }

    std::unique_ptr<RoomsServer> server_;
    std::uint16_t port_ = 0;
};

}  // namespace korvel::test
