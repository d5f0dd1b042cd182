// Connection limits, applied at accept before any TLS work: live connections per source (an
// IPv4 address, or an IPv6 /64, which is what one household or one host is usually given) and
// in all. A connection holds a Slot for as long as its session lives; the Slot gives its place
// back when it goes. A connection from a trusted proxy is counted in all at accept, and against
// its client's address once the proxy has said who that is: the proxy's own address carries
// every player and must not be capped.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

namespace korvel::rooms {

// "203.0.113.7" for IPv4 (IPv4-mapped IPv6 included), "2001:db8:1:2::/64" for IPv6.
std::string address_key(const boost::asio::ip::address& address);

// Raises the soft limit on open files to the hard one; returns the soft limit now in force.
std::size_t raise_fd_limit();

class ConnectionLimits {
public:
    enum class Refusal { none, per_address, total };

    class Slot {
    public:
        Slot() = default;
        Slot(Slot&& other) noexcept;
        Slot& operator=(Slot&& other) noexcept;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot();

    private:
        friend class ConnectionLimits;
        void release();
        ConnectionLimits* owner_ = nullptr;
        std::string key_;  // empty: counted in all only
    };

    ConnectionLimits(std::size_t per_address, std::size_t total);

    // Takes a place for a new connection from `key` into `slot`, or says which cap refuses it.
    Refusal admit(const std::string& key, Slot& slot);
    // Takes a place under the total cap alone, for a client whose address is not known yet.
    Refusal admit_unknown(Slot& slot);
    // Counts `slot`, taken by admit_unknown, against `key` now that it is known; refused over
    // the per-address cap (the slot then still holds its place in all, until it goes).
    Refusal assign(const std::string& key, Slot& slot);

    std::size_t open() const { return open_; }
    std::size_t total_cap() const { return total_; }
    std::size_t from(const std::string& key) const;

private:
    std::size_t per_address_;
    std::size_t total_;
    std::size_t open_ = 0;
    std::unordered_map<std::string, std::size_t> by_key_;
};

// New connections per source over a sliding window (--max-new-connections-per-address per
// 10 s), applied before any TLS work: a handshake costs the server's one I/O thread far more
// than a refusal does. A token bucket per key: `per_window` at once, refilled at
// `per_window` a window. Keys whose bucket is full again are forgotten by forget_idle(); past
// MAX_KEYS keys (a flood from very many addresses) a new key is let in uncounted rather than
// have the table grow without bound, and the total cap still holds.
class ArrivalRate {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t MAX_KEYS = 100'000;

    // per_window 0: no limit.
    ArrivalRate(std::size_t per_window, Clock::duration window);
    // Counts a new connection from `key`; false when it is over the rate (and is not counted).
    bool admit(const std::string& key, Clock::time_point now);
    void forget_idle(Clock::time_point now);
    std::size_t keys() const { return buckets_.size(); }

private:
    struct Bucket {
        double tokens;
        Clock::time_point last;
    };
    double refill(Bucket& b, Clock::time_point now) const;

    double per_window_;
    double per_second_;
    std::unordered_map<std::string, Bucket> buckets_;
    Clock::time_point last_full_sweep_{};
};

}  // namespace korvel::rooms
