#include "rooms/core/send_queue.hpp"

#include <utility>

namespace korvel::rooms {
namespace {

// Storage a slot keeps for the next message: a few relays' worth. Larger messages are rare
// (a client's create or join, or a hostile peer's padding), and their storage goes with them.
constexpr std::size_t KEPT_CAPACITY = 512;
// Slots kept by an empty queue.
constexpr std::size_t KEPT_SLOTS = 4;

}  // namespace

void SendQueue::push(std::string_view text) {
    if (count_ == slots_.size()) {
        // Full ring: unrolled into a larger one, oldest first; the strings themselves stay put.
        std::vector<std::unique_ptr<std::string>> larger(slots_.empty() ? KEPT_SLOTS : 2 * slots_.size());
        for (std::size_t i = 0; i < slots_.size(); ++i) larger[i] = std::move(slots_[(head_ + i) % slots_.size()]);
        slots_ = std::move(larger);
        head_ = 0;
    }
    auto& slot = slots_[(head_ + count_) % slots_.size()];
    if (!slot) slot = std::make_unique<std::string>();
    slot->assign(text);
    ++count_;
    bytes_ += text.size();
}

void SendQueue::pop() {
    std::string& slot = *slots_[head_];
    bytes_ -= slot.size();
    if (slot.capacity() > KEPT_CAPACITY)
        std::string().swap(slot);
    else
        slot.clear();
    head_ = (head_ + 1) % slots_.size();
    if (--count_ == 0 && slots_.size() > KEPT_SLOTS) {
        // What a long queue needed goes back once it has drained.
        slots_.resize(KEPT_SLOTS);
        slots_.shrink_to_fit();
        head_ = 0;
    }
}

void SendQueue::truncate(std::size_t keep) {
    while (count_ > keep) {
        // The newest goes first, so that the messages kept stay where they are.
        std::string& slot = *slots_[(head_ + count_ - 1) % slots_.size()];
        bytes_ -= slot.size();
        std::string().swap(slot);
        --count_;
    }
}

}  // namespace korvel::rooms
