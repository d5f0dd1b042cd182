/*
 * Runs a redis-server child for tests and opens a hiredis connection to it. start() rebuilds the
 * argument list from the stored port, password and config each time, so a restart keeps the same
 * port. The client holds its context and every reply in owners that free them with hiredis's own
 * functions.
 */
#include "support/rooms/redis_server.hpp"

#include <stdexcept>
#include <vector>

#include "support/loopback.hpp"

namespace korvel::test {

// The port from free_port() is chosen once here and reused by every later start.
RedisServer::RedisServer(std::string password) : port_(free_port()), password_(std::move(password)) { start(); }

RedisServer::RedisServer(std::uint16_t port, std::string config) : port_(port), config_(std::move(config)) { start(); }

// The config path goes first because redis-server reads a config file only as its first argument,
// and the options after it override it. --save "" and --appendonly no keep anything from being
// written to disk. A new Child replaces any earlier one.
void RedisServer::start() {
    std::vector<std::string> argv = {"/usr/bin/redis-server"};
    if (!config_.empty()) argv.push_back(config_);
    argv.insert(argv.end(),
                {"--port", std::to_string(port_), "--bind", "127.0.0.1", "--save", "", "--appendonly", "no"});
    if (!password_.empty()) argv.insert(argv.end(), {"--requirepass", password_});
    process_ = std::make_unique<Child>(argv);
    // Blocks until the child prints its readiness line; if it never does, this throws, and from a
    // constructor the object is never made.
    if (!process_->wait_for("Ready to accept connections")) throw std::runtime_error("redis-server did not start");
}

void RedisServer::signal(int sig) {
    if (process_) process_->signal(sig);
}

// Returns at once when no process runs. Resetting process_ afterwards makes signal() and lines()
// do nothing until the next start.
void RedisServer::stop(int sig) {
    if (!process_) return;
    process_->signal(sig);
    process_->wait_exit();
    process_.reset();
}

// redisConnect can return a context that carries an error instead of null, so both are checked.
// The timeout then bounds each blocking read and write on the context.
RedisClient::RedisClient(std::uint16_t port) : c_(redisConnect("127.0.0.1", port), redisFree) {
    if (!c_ || c_->err != 0) throw std::runtime_error("cannot reach redis-server");
    const timeval ten_seconds{10, 0};
    redisSetTimeout(c_.get(), ten_seconds);
}

// Lengths travel with the pointers, so arguments with zero bytes go through whole. A null reply
// from hiredis (I/O error or timeout) becomes an empty Reply.
RedisClient::Reply RedisClient::run(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lens;
    for (const auto& a : args) {
        argv.push_back(a.data());
        lens.push_back(a.size());
    }
    return Reply(
        static_cast<redisReply*>(redisCommandArgv(c_.get(), static_cast<int>(argv.size()), argv.data(), lens.data())),
        freeReplyObject);
}

// A pub/sub message arrives as a three-element array such as [message, channel, payload]. The
// payload is copied with its length, so binary data survive. A timeout makes redisGetReply fail,
// which throws.
std::string RedisClient::next_message() {
    void* raw = nullptr;
    if (redisGetReply(c_.get(), &raw) != REDIS_OK) throw std::runtime_error("no message in time");
    const Reply r(static_cast<redisReply*>(raw), freeReplyObject);
    if (r->type != REDIS_REPLY_ARRAY || r->elements != 3) throw std::runtime_error("not a message");
    return {r->element[2]->str, r->element[2]->len};
}

}  // namespace korvel::test
