/*
 * Turns peer addresses into counting keys, caps live connections in total and per key, and
 * rate-limits new arrivals per key. ConnectionLimits keeps a running total and a count per key.
 * Each admitted connection holds a Slot that points back at it, and the Slot's release, on
 * destruction or overwrite, undoes the counts that admit, admit_unknown or assign added.
 * ArrivalRate keeps one token bucket per key and refills it from elapsed time whenever it is read.
 */
#include "rooms/core/limits.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

namespace korvel::rooms {

std::string address_key(const boost::asio::ip::address& address) {
    if (address.is_v4()) return address.to_string();
    const auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
    // Only the first 8 bytes, the /64, go into the key, so every host in that network counts as
    // one source: 2001:db8:1:2:aa::5 and 2001:db8:1:2:bb::9 both give "2001:db8:1:2::/64".
    const auto bytes = v6.to_bytes();
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%x:%x:%x:%x::/64", (bytes[0] << 8) | bytes[1], (bytes[2] << 8) | bytes[3],
                  (bytes[4] << 8) | bytes[5], (bytes[6] << 8) | bytes[7]);
    return text.data();
}

std::size_t raise_fd_limit() {
    rlimit limit{};
    // Falls back to 1024 when the limit cannot be read; if setrlimit fails, the unraised soft
    // limit is what is returned.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    // An unlimited soft limit is reported as 2^20 (1048576), so callers always get a finite
    // number.
    return limit.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20 : static_cast<std::size_t>(limit.rlim_cur);
}

ConnectionLimits::Slot::Slot(Slot&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), key_(std::move(other.key_)) {}

ConnectionLimits::Slot& ConnectionLimits::Slot::operator=(Slot&& other) noexcept {
    if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
        key_ = std::move(other.key_);
    }
    return *this;
}

ConnectionLimits::Slot::~Slot() { release(); }

void ConnectionLimits::Slot::release() {
    if (!owner_) return;
    // owner_ is cleared before anything else, so a later release (the destructor after a
    // move-assign) counts nothing twice.
    ConnectionLimits& o = *std::exchange(owner_, nullptr);
    --o.open_;
    if (key_.empty()) return;
    const auto it = o.by_key_.find(key_);
    if (it != o.by_key_.end() && --it->second == 0) o.by_key_.erase(it);
}

ConnectionLimits::ConnectionLimits(std::size_t per_address, std::size_t total)
    : per_address_(per_address), total_(total) {}

ConnectionLimits::Refusal ConnectionLimits::admit(const std::string& key, Slot& slot) {
    // The total cap is checked first, so when both caps are full the refusal says total. With
    // per_address 2, the third live connection from one key gets per_address.
    if (open_ >= total_) return Refusal::total;
    if (from(key) >= per_address_) return Refusal::per_address;
    ++by_key_[key];
    ++open_;
    slot = Slot();
    slot.owner_ = this;
    slot.key_ = key;
    return Refusal::none;
}

ConnectionLimits::Refusal ConnectionLimits::admit_unknown(Slot& slot) {
    if (open_ >= total_) return Refusal::total;
    ++open_;
    slot = Slot();
    slot.owner_ = this;
    return Refusal::none;
}

ConnectionLimits::Refusal ConnectionLimits::assign(const std::string& key, Slot& slot) {
    // The call returns none and changes nothing when the slot belongs to no ConnectionLimits or
    // another one, already has a key, or the key is empty.
    if (slot.owner_ != this || !slot.key_.empty() || key.empty()) return Refusal::none;
    if (from(key) >= per_address_) return Refusal::per_address;
    ++by_key_[key];
    slot.key_ = key;
    return Refusal::none;
}

ArrivalRate::ArrivalRate(std::size_t per_window, Clock::duration window)
    : per_window_(static_cast<double>(per_window)),
      per_second_(static_cast<double>(per_window) / std::chrono::duration<double>(window).count()) {}

double ArrivalRate::refill(Bucket& b, Clock::time_point now) const {
    // Time that has not moved forward adds nothing, and tokens stop at per_window_. At 2 a second,
    // 0.5 tokens and 1.5 s later give 3.5.
    if (now > b.last) {
        b.tokens = std::min(per_window_, b.tokens + std::chrono::duration<double>(now - b.last).count() * per_second_);
        b.last = now;
    }
    return b.tokens;
}

bool ArrivalRate::admit(const std::string& key, Clock::time_point now) {
    if (per_window_ == 0) return true;
    auto it = buckets_.find(key);
    if (it == buckets_.end()) {
        // A full table is swept at most once a second: a flood of new keys must not make
        // every arrival walk all of them.
        if (buckets_.size() >= MAX_KEYS && now - last_full_sweep_ >= std::chrono::seconds(1)) {
            last_full_sweep_ = now;
            forget_idle(now);
        }
        if (buckets_.size() >= MAX_KEYS) return true;
        it = buckets_.emplace(key, Bucket{per_window_, now}).first;
    }
    if (refill(it->second, now) < 1.0) return false;
    it->second.tokens -= 1.0;
    return true;
}

void ArrivalRate::forget_idle(Clock::time_point now) {
    for (auto it = buckets_.begin(); it != buckets_.end();) {
        // A full bucket means its key has paid back every arrival. Forgetting it changes nothing,
        // because a new bucket for that key would start full too.
        if (refill(it->second, now) >= per_window_)
            it = buckets_.erase(it);
        else
            ++it;
    }
}

std::size_t ConnectionLimits::from(const std::string& key) const {
    const auto it = by_key_.find(key);
    return it == by_key_.end() ? 0 : it->second;
}

}  // namespace korvel::rooms
