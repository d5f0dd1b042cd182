// The frame loop's side of the network client: the queues and the flags. Nothing here
// touches the network; the thread and the connection are in net_client.cpp.
#include <chrono>
#include <iterator>
#include <thread>
#include <utility>

#include "multijoueur/net_client.hpp"
#include "multijoueur/net_shared.hpp"

namespace korvel {

// url is declared before shared_, so it copies u before u is moved into Shared.
NetClient::NetClient(std::string u, Timing timing) : url(u), shared_(std::make_unique<Shared>(std::move(u), timing)) {}

void NetClient::send(Message msg) {
    {
        std::lock_guard lock(shared_->in_mutex);
        // The message is queued first, so a sender woken below already finds it.
        shared_->in_q.push_back(std::move(msg));
    }
    std::lock_guard lock(shared_->hooks_mutex);
    // Without a running network loop, wake is empty and the message simply waits in the queue.
    if (shared_->wake) shared_->wake();
}

// Waits until the outgoing queue is empty and no message is half-written, checking every
// millisecond, and gives up once the connection drops or the limit passes.
void NetClient::flush(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (shared_->connected && std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(shared_->in_mutex);
            if (shared_->in_q.empty() && !shared_->writing) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The oldest max_n messages are moved out; any others stay for the next call.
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

// The message goes through the same read_received conversion as server traffic.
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
    // was_open only ever rises, so setting false later keeps it true.
    if (value) shared_->was_open = true;
}

// Marks the client as ended, as finish does, but queues no net_closed.
void NetClient::testing_set_ended(bool was_open) {
    shared_->connected = false;
    shared_->was_open = shared_->was_open || was_open;
    shared_->ended = true;
}

}  // namespace korvel
