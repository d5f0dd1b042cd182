// The server's metrics, in a prometheus-cpp registry that any module may add its own families
// to (metrics().registry()). Counts that change on every message (relays, bytes) are kept as
// plain integers by their owners and copied in by a collect hook when /metrics is read, so the
// hot path pays nothing; rarer events increment their prometheus counter directly.
#pragma once

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvel::rooms {

class Metrics {
public:
    Metrics();
    Metrics(const Metrics&) = delete;
    Metrics& operator=(const Metrics&) = delete;

    prometheus::Registry& registry() { return *registry_; }
    // Runs before every scrape, on the thread that scrapes (the server's I/O thread).
    void on_collect(std::function<void()> hook);
    // The Prometheus text format of everything registered.
    std::string text();

    // Brings a counter up to a total kept elsewhere.
    static void advance(prometheus::Counter& counter, std::uint64_t total);

    // The counter of connections closed with `code` ("none": cut without a close frame; "0": a
    // close frame without a code), under a fixed set of labels: the standard codes by number,
    // "application" for 4000-4999, "other" for the rest, since a client picks its code freely.
    prometheus::Counter& closed(const std::string& code);

    prometheus::Gauge& connections_open;
    prometheus::Gauge& sessions;
    prometheus::Gauge& rooms_waiting;
    prometheus::Gauge& rooms_started;
    prometheus::Gauge& queued_bytes;
    prometheus::Counter& relays;
    prometheus::Counter& bytes_received;
    prometheus::Counter& bytes_sent;
    prometheus::Counter& refused_per_address;
    prometheus::Counter& refused_total_cap;
    prometheus::Counter& refused_new_rate;
    prometheus::Counter& handshake_failures;
    prometheus::Counter& handshake_timeouts;
    prometheus::Counter& bad_requests;
    prometheus::Counter& join_refusals;
    prometheus::Counter& lockouts;
    prometheus::Counter& queue_overflows;
    prometheus::Counter& faults;
    prometheus::Counter& admission_faults;
    prometheus::Counter& proxy_header_bad;
    prometheus::Counter& proxy_header_timeout;
    prometheus::Counter& proxy_header_closed;
    prometheus::Counter& reloads_ok;
    prometheus::Counter& reloads_failed;
    prometheus::Counter& log_lines_dropped;

private:
    explicit Metrics(std::shared_ptr<prometheus::Registry> registry);

    std::shared_ptr<prometheus::Registry> registry_;
    prometheus::Family<prometheus::Counter>* closed_;
    std::unordered_map<std::string, prometheus::Counter*> closed_by_label_;
    std::vector<std::function<void()>> hooks_;
};

}  // namespace korvel::rooms
