// One korvel-rooms process started by a test or a benchmark, the way an operator starts it: a
// certificate pair, port 0 (the kernel's choice, read back from its "listening on" line) and
// whatever options the caller adds. It is a Child, so every wait on its lines, signal and exit
// status is there as for any other program; what it adds is what only a room server has: TLS
// WebSocket clients that trust the test CA, its metrics, and the wait for its Redis.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/child.hpp"
#include "support/rooms/http_get.hpp"
#include "support/rooms/ws_client.hpp"

namespace korvel::test {

// The certificate and key a server is started with, and the CA its clients trust.
struct CertPair {
    std::filesystem::path cert;
    std::filesystem::path key;
    std::filesystem::path ca;
};
// The tests' own pair (support/pki.hpp): localhost and 127.0.0.1, signed by the test CA.
CertPair test_cert_pair();

// exe --cert CERT --key KEY --port 0, then `options`: for the tests that start the executable
// through a shell or with a wrapper of their own.
std::vector<std::string> rooms_argv(const std::string& exe, const std::vector<std::string>& options = {},
                                    const CertPair& pair = test_cert_pair());

// How a server is started beyond its executable.
struct RoomsLaunch {
    std::vector<std::string> options{};
    std::vector<std::string> env_extra{};  // as for a Child
    CertPair pair = test_cert_pair();
    // A shell command the executable is run at the end of, its arguments each quoted after it
    // ("ulimit -n 256 && exec"); empty: started directly.
    std::string shell{};
};

// Limits opened wide for tests whose clients all come from 127.0.0.1, hundreds at once, and
// relay fast: the per-address caps and the message budget are not what such a test is about.
std::vector<std::string> open_limits();

class RoomsServer : public Child {
public:
    // Starts `exe` and waits for its listening port; throws if it never comes.
    RoomsServer(const std::string& exe, const RoomsLaunch& launch);
    explicit RoomsServer(const std::string& exe, const std::vector<std::string>& options = {},
                         const std::vector<std::string>& env_extra = {}, const CertPair& pair = test_cert_pair());

    // Its port, known once started.
    std::uint16_t port() const { return port_; }
    const CertPair& cert_pair() const { return pair_; }

    // Waits until both of its Redis connections (commands and events) are up: only then does
    // it share rooms with the other instances. Throws after `timeout` for either.
    void wait_for_redis(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // A client of this server that checks its certificate against the pair's CA (the other
    // arguments as WsClient's).
    WsClient client(const std::string& from = "127.0.0.1", const std::vector<std::string>& before_tls = {},
                    std::chrono::milliseconds timeout = std::chrono::seconds(10), int receive_buffer = 0) const;

    // GET `target` on its metrics port (started with --metrics).
    HttpReply get(const std::string& target);
    // Its metrics, read from /metrics.
    std::map<std::string, double> metrics();

private:
    CertPair pair_;
    std::uint16_t port_ = 0;
};

}  // namespace korvel::test
