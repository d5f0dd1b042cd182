// What a network client shares between the frame loop and its network thread: the two
// queues, the flags, and the hooks through which the frame loop reaches the thread's loop.
// Private to the network client's two source files.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "multijoueur/net_client.hpp"

namespace korvel {

struct NetClient::Shared {
    Shared(std::string u, Timing t) : url(std::move(u)), timing(t) {}

    const std::string url;
    const Timing timing;

    std::mutex in_mutex;
    std::deque<Message> in_q;  // to send: filled by send(), emptied by the sender
    bool writing = false;      // the sender has taken a message and not yet written it (under in_mutex)
    mutable std::mutex out_mutex;
    std::deque<protocol::Received> out_q;  // received and local messages, emptied by poll()

    // Set by the network thread while its loop runs; each posts its work onto that loop.
    std::mutex hooks_mutex;
    std::function<void()> wake;   // the sender looks at the outgoing queue now
    std::function<void()> abort;  // everything in flight is cancelled and the socket closed
    bool stopping = false;        // the client is being destroyed (under hooks_mutex)

    std::atomic<bool> connected{false};
    std::atomic<bool> was_open{false};
    std::atomic<bool> ended{false};

    void put(protocol::Received m) {
        std::lock_guard lock(out_mutex);
        out_q.push_back(std::move(m));
    }
    std::optional<Message> take_to_send() {
        std::lock_guard lock(in_mutex);
        if (in_q.empty()) return std::nullopt;
        Message m = std::move(in_q.front());
        in_q.pop_front();
        writing = true;
        return m;
    }
    // The sender is done with the message it took (written, or the connection failed).
    void written() {
        std::lock_guard lock(in_mutex);
        writing = false;
    }
    // The last thing a connection does: net_closed after `connected` fell. `ended` rises under
    // the same lock as net_closed is queued, so whoever has polled net_closed sees the client
    // ended, and whoever sees it ended finds net_closed queued or already taken.
    void finish() {
        connected = false;
        auto closed = protocol::read_received(protocol::make_net_closed());
        std::lock_guard lock(out_mutex);
        out_q.push_back(std::move(closed));
        ended = true;
    }
};

}  // namespace korvel
