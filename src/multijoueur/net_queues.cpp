// The frame loop's side of the network client: the queues and the flags. Nothing here
// touches the network; the thread and the connection are in net_client.cpp.
#include <iterator>
#include <utility>

#include "multijoueur/net_client.hpp"
#include "multijoueur/net_shared.hpp"

namespace korvel {

NetClient::NetClient(std::string u, Timing timing)
    : url(u), shared_(std::make_unique<Shared>(std::move(u), timing)) {}

void NetClient::send(Message msg) {
    {
        std::lock_guard lock(shared_->in_mutex);
        shared_->in_q.push_back(std::move(msg));
    }
    std::lock_guard lock(shared_->hooks_mutex);
    if (shared_->wake) shared_->wake();
}

std::vector<protocol::Received> NetClient::poll(std::size_t max_n) {
    std::vector<protocol::Received> batch;
    std::lock_guard lock(shared_->out_mutex);
    while (batch.size() < max_n && !shared_->out_q.empty()) {
        batch.push_back(std::move(shared_->out_q.front()));
        shared_->out_q.pop_front();
    }
    return batch;
}

bool NetClient::connected() const { return shared_->connected; }
bool NetClient::was_open() const { return shared_->was_open; }
bool NetClient::ended() const { return shared_->ended; }

bool NetClient::has_incoming() const {
    std::lock_guard lock(shared_->out_mutex);
    return !shared_->out_q.empty();
}

void NetClient::testing_receive(const Message& msg) { shared_->put(protocol::read_received(msg)); }

std::vector<Message> NetClient::testing_take_sent() {
    std::lock_guard lock(shared_->in_mutex);
    std::vector<Message> sent(std::make_move_iterator(shared_->in_q.begin()),
                              std::make_move_iterator(shared_->in_q.end()));
    shared_->in_q.clear();
    return sent;
}

void NetClient::testing_set_connected(bool value) {
    shared_->connected = value;
    if (value) shared_->was_open = true;
}

void NetClient::testing_set_ended(bool was_open) {
    shared_->connected = false;
    shared_->was_open = shared_->was_open || was_open;
    shared_->ended = true;
}

}  // namespace korvel
