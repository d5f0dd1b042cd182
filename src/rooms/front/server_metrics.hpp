// How the server feeds its metric families (rooms/front/metrics.hpp) at each scrape: the
// connections, sessions, rooms and traffic read from where they are kept, the state /readyz
// answers, and the Redis side when the instance shares its rooms. Each function registers a
// collector with Metrics::on_collect; what they read must outlive the metrics' last scrape.
#pragma once

#include <cstdint>
#include <functional>

#include "rooms/cluster/cluster.hpp"
#include "rooms/core/limits.hpp"
#include "rooms/front/hub.hpp"
#include "rooms/front/metrics.hpp"

namespace korvel::rooms {

// The connections, sessions, rooms, queued bytes and traffic, and the log lines the writer
// dropped (when `log_lines_dropped` is set).
void add_front_metrics(Metrics& metrics, Hub& hub, const ConnectionLimits& limits,
                       std::function<std::uint64_t()> log_lines_dropped);

// What /readyz answers and whether a drain is under way, as series: an alert can then tell an
// instance that drains for too long, or that stays out of the pool, from one that is merely
// down, and a dashboard can show them all at once.
void add_state_metrics(Metrics& metrics, std::function<bool()> ready, std::function<bool()> draining);

// The Redis side, present only with --redis.
void add_redis_metrics(Metrics& metrics, const Cluster& cluster);

}  // namespace korvel::rooms
