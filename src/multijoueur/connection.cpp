#include "multijoueur/connection.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "net/net_client.hpp"
#include "protocol/messages.hpp"

#ifndef KORVEL_SERVER_URL
#error "KORVEL_SERVER_URL must name the room server"
#endif

namespace korvel::multijoueur {
namespace {

const std::string SERVER_URL = KORVEL_SERVER_URL;

// A failed attempt is followed by the next one after this long, doubled at each failure in a
// row up to the most; a connection that opened, and each new visit, start the count again.
constexpr std::uint64_t RETRY_FIRST_MS = 500;
constexpr std::uint64_t RETRY_MOST_MS = 8000;

}  // namespace

Connection::Connection(const Clock& clock, ClientMaker maker)
    : clock_(&clock), maker_(std::move(maker)), retry_ms_(RETRY_FIRST_MS) {}

Connection::~Connection() { shut_down(); }

std::unique_ptr<NetClient> Connection::make_client() {
    if (maker_.make) return maker_.make();
    return std::make_unique<NetClient>(SERVER_URL);
}

// At most one client exists and at most one attempt is in flight: a client is replaced only
// once its connection has ended (net_closed queued, its thread finishing), and the new one
// starts a back-off after the end. The back-off spaces the failures of one visit only: the
// player who comes back is not kept waiting for the failures of an earlier visit.
void Connection::keep(bool entering) {
    const std::uint64_t now = clock_->ticks_ms();
    if (entering) retry_ms_ = RETRY_FIRST_MS;
    if (!net_) {
        net_ = make_client();
        start_at_ = now;
    } else if (net_->ended() && (entering || !net_->has_incoming())) {
        if (net_->was_open()) retry_ms_ = RETRY_FIRST_MS;
        net_.reset();  // its thread has ended: this joins it at once
        net_ = make_client();
        failure_.reset();
        start_at_ = entering ? now : now + retry_ms_;
        if (!entering) retry_ms_ = std::min(retry_ms_ * 2, RETRY_MOST_MS);
    } else if (entering && start_at_) {
        start_at_ = now;
    }
    if (start_at_ && now >= *start_at_) {
        start_at_.reset();
        if (maker_.start) net_->start();
    }
}

std::vector<protocol::Received> Connection::poll() {
    if (!net_) return {};
    return net_->poll();
}

void Connection::send(protocol::Json msg) {
    if (net_) net_->send(std::move(msg));
}

double Connection::retry_in() const {
    if (!start_at_) return 0.0;
    const std::uint64_t now = clock_->ticks_ms();
    return static_cast<double>(*start_at_ - std::min(*start_at_, now)) / 1000.0;
}

void Connection::failed(std::string info) { failure_ = Failure{std::move(info)}; }

std::string Connection::closed_info() {
    std::string info = failure_ && failure_->shown ? failure_->info : "Connexion réseau fermée.";
    failure_.reset();
    return info;
}

void Connection::shown() {
    if (failure_) failure_->shown = true;
}

void Connection::shut_down() {
    // What the player did last (leaving the room) reaches the server before the connection
    // is dropped; a server that does not take it within the limit is dropped all the same.
    if (net_) net_->flush(std::chrono::milliseconds(500));
    net_.reset();
    start_at_.reset();
}

}  // namespace korvel::multijoueur
