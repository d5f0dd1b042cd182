// The messages waiting to be written to one connection, the one being written first, counted
// in messages and in bytes (what the server's limits bound). A slot keeps its storage when its
// message is gone, so a connection in steady state queues a message without allocating; a
// slot that held a large message, and the slots a long queue needed, are given back once they
// are no longer needed, so an idle connection holds only a few small buffers.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::rooms {

class SendQueue {
public:
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    // Bytes of the messages held.
    std::size_t bytes() const { return bytes_; }
    // The oldest message; its storage stays put until pop(), whatever is pushed meanwhile.
    const std::string& front() const { return *slots_[head_]; }

    void push(std::string_view text);
    void pop();
    // Drops every message but the first `keep` ones.
    void truncate(std::size_t keep);

private:
    // A ring: count_ messages from head_ on. Each string lives on its own, so that the ring can
    // grow while a message is being written out of one of them.
    std::vector<std::unique_ptr<std::string>> slots_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    std::size_t bytes_ = 0;
};

}  // namespace korvel::rooms
