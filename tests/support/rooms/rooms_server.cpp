/*
 * Starts the room server executable as a child with the test certificates and port 0, optionally
 * behind a shell prefix, and hands out TLS clients and metrics reads tied to the port the child
 * reports. rooms_argv builds the arguments and launch_argv wraps them when a shell text is given.
 * The constructor passes the result to Child and then reads the port back from it.
 */
#include "support/rooms/rooms_server.hpp"

#include <stdexcept>

#include "support/pki.hpp"

namespace korvel::test {

CertPair test_cert_pair() {
    const TestPki& pki = test_pki();
    return {pki.server_cert, pki.server_key, pki.ca_cert};
}

std::vector<std::string> rooms_argv(const std::string& exe, const std::vector<std::string>& options,
                                    const CertPair& pair) {
    // --port 0 lets the system pick a free port. The caller's options are appended after these
    // defaults.
    std::vector<std::string> argv = {exe, "--cert", pair.cert.string(), "--key", pair.key.string(), "--port", "0"};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
}

// Raises the message-rate, burst, queue and per-address connection limits far above what a single
// test uses, and sets the new-connection option to 0, for tests that open many connections or send
// many messages from one address.
std::vector<std::string> open_limits() {
    return {"--max-messages-per-second",     "1000", "--burst", "1000", "--max-queue", "1000",
            "--max-connections-per-address", "5000", "--max-new-connections-per-address", "0"};
}

namespace {

std::vector<std::string> launch_argv(const std::string& exe, const RoomsLaunch& launch) {
    std::vector<std::string> argv = rooms_argv(exe, launch.options, launch.pair);
    if (launch.shell.empty()) return argv;
    std::string command = launch.shell;
    // Each argument is single-quoted for the shell, with every ' inside written as '\'' (close,
    // escaped quote, reopen). For example, it's becomes 'it'\''s'.
    for (const auto& a : argv) {
        command += " '";
        for (const char c : a) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += '\'';
    }
    // sh -c runs the shell text with the quoted command appended to it, so each server argument
    // reaches the program as one word.
    return {"/bin/sh", "-c", command};
}

}  // namespace

// Child is a base, so it is constructed before pair_ and port_, and Child::port() can be read
// here. pair_ keeps the CA path that client() needs.
RoomsServer::RoomsServer(const std::string& exe, const RoomsLaunch& launch)
    : Child(launch_argv(exe, launch), launch.env_extra), pair_(launch.pair), port_(Child::port()) {}

RoomsServer::RoomsServer(const std::string& exe, const std::vector<std::string>& options,
                         const std::vector<std::string>& env_extra, const CertPair& pair)
    : RoomsServer(exe, RoomsLaunch{options, env_extra, pair, {}}) {}

void RoomsServer::wait_for_redis(std::chrono::milliseconds timeout) {
    // Both the commands and the events connection must report; each wait gets the full timeout, so
    // the total can reach twice it.
    if (!wait_for("redis (commands): connected", timeout) || !wait_for("redis (events): connected", timeout)) {
        throw std::runtime_error("the instance did not reach Redis");
    }
}

WsClient RoomsServer::client(const std::string& from, const std::vector<std::string>& before_tls,
                             std::chrono::milliseconds timeout, int receive_buffer) const {
    // Clients verify the server against the CA of the pair it was launched with.
    return WsClient(port_, pair_.ca.string(), from, before_tls, timeout, receive_buffer);
}

// Goes to the metrics port the child reports, not the TLS port that clients use.
HttpReply RoomsServer::get(const std::string& target) { return http_get(metrics_port(), target); }

std::map<std::string, double> RoomsServer::metrics() { return parse_metrics(get("/metrics").body); }

}  // namespace korvel::test
