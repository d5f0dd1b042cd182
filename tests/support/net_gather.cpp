/*
 * Collects a network client's incoming messages by polling until a caller's predicate accepts the
 * list gathered so far or a deadline passes. gather_until_type builds that predicate for one
 * message type, and types_of turns a gathered list into type names so whole sequences can be
 * compared.
 */
#include "support/net_gather.hpp"

#include <thread>

namespace korvel::test {

std::vector<Received> gather(NetClient& client, const std::function<bool(const std::vector<Received>&)>& done,
                             std::chrono::milliseconds timeout) {
    std::vector<Received> got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The predicate is checked before the first poll, so a done that already holds on an empty
    // list returns at once without polling. The deadline is checked only between polls.
    while (!done(got) && std::chrono::steady_clock::now() < deadline) {
        auto batch = client.poll();
        // An empty poll sleeps 2 ms so the wait does not spin; a non-empty one loops straight back
        // to test done.
        if (batch.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Batches are moved in as they come, so the result keeps the client's arrival order.
        for (auto& m : batch) got.push_back(std::move(m));
    }
    return got;
}

std::vector<Received> gather_until_type(NetClient& client, MessageType type, std::chrono::milliseconds timeout) {
    return gather(
        client,
        [&](const std::vector<Received>& got) {
            // Scans the whole list each round, so gathering stops once any message of that type is
            // present. Messages that came in the same batch after it are kept.
            for (const auto& m : got)
                if (m.type == type) return true;
            return false;
        },
        timeout);
}

std::vector<std::string> types_of(const std::vector<Received>& messages) {
    std::vector<std::string> t;
    for (const auto& m : messages) {
        switch (m.type) {
            case MessageType::created: t.emplace_back("created"); break;
            case MessageType::joined: t.emplace_back("joined"); break;
            case MessageType::peer_joined: t.emplace_back("peer_joined"); break;
            case MessageType::start: t.emplace_back("start"); break;
            case MessageType::peer_left: t.emplace_back("peer_left"); break;
            case MessageType::relay: t.emplace_back("relay"); break;
            case MessageType::net_error: t.emplace_back("net_error"); break;
            case MessageType::net_closed: t.emplace_back("net_closed"); break;
            case MessageType::error: t.emplace_back("error"); break;
            case MessageType::other: t.emplace_back("other"); break;
        }
    }
    return t;
}

}  // namespace korvel::test
