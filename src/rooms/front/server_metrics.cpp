/*
 * Registers collectors that, at each scrape, copy live state into Prometheus series: the hub, the
 * room registry and the connection limits; the readiness and drain callbacks; and the Redis
 * cluster. Gauges are set to the current value. Counters are handed to Metrics::advance together
 * with the cumulative totals their sources keep. The collectors capture metrics, hub, limits,
 * cluster and the registered series by reference, so each of these must outlive the last scrape.
 */
#include "rooms/front/server_metrics.hpp"

#include <utility>

namespace korvel::rooms {

void add_front_metrics(Metrics& metrics, Hub& hub, const ConnectionLimits& limits,
                       std::function<std::uint64_t()> log_lines_dropped) {
    // The dropped-lines callback is moved into the collector; when it is empty, that counter is
    // left untouched.
    metrics.on_collect([&metrics, &hub, &limits, log_lines_dropped = std::move(log_lines_dropped)] {
        metrics.connections_open.Set(static_cast<double>(limits.open()));
        metrics.sessions.Set(static_cast<double>(hub.rooms().session_count()));
        const Rooms& rooms = hub.rooms();
        const std::size_t started = rooms.started_count();
        metrics.rooms_started.Set(static_cast<double>(started));
        // Waiting rooms are derived as all rooms less the started ones: 10 rooms with 4 started
        // gives 6. The subtraction is unsigned, so it holds only while started_count() does not
        // exceed room_count().
        metrics.rooms_waiting.Set(static_cast<double>(rooms.room_count() - started));
        metrics.queued_bytes.Set(static_cast<double>(hub.queued_bytes()));
        // Relays, bad requests, refused joins and lockouts are running totals kept by the
        // registry, which is why they go through advance rather than Set.
        const RoomStats& st = rooms.stats();
        Metrics::advance(metrics.relays, st.relays);
        Metrics::advance(metrics.bad_requests, st.bad_requests);
        Metrics::advance(metrics.join_refusals, st.refused_joins);
        Metrics::advance(metrics.lockouts, st.lockouts);
        Metrics::advance(metrics.bytes_received, hub.traffic().received);
        Metrics::advance(metrics.bytes_sent, hub.traffic().sent);
        if (log_lines_dropped) Metrics::advance(metrics.log_lines_dropped, log_lines_dropped());
    });
}

void add_state_metrics(Metrics& metrics, std::function<bool()> ready, std::function<bool()> draining) {
    auto& r = metrics.registry();
    // An empty label set makes a single series; the registry holds it, which lets the collector
    // below capture the gauge by reference.
    auto& ready_gauge = prometheus::BuildGauge()
                            .Name("korvel_rooms_ready")
                            .Help("1 while /readyz answers 200: accepting, and Redis reachable when shared")
                            .Register(r)
                            .Add({});
    auto& draining_gauge = prometheus::BuildGauge()
                               .Name("korvel_rooms_draining")
                               .Help("1 from SIGTERM until the rooms that were playing have ended")
                               .Register(r)
                               .Add({});
    // Both callbacks run at every scrape, and their answers become 1 or 0.
    metrics.on_collect([&ready_gauge, &draining_gauge, ready = std::move(ready), draining = std::move(draining)] {
        ready_gauge.Set(ready() ? 1 : 0);
        draining_gauge.Set(draining() ? 1 : 0);
    });
}

void add_redis_metrics(Metrics& metrics, const Cluster& cluster) {
    auto& r = metrics.registry();
    auto& connected = prometheus::BuildGauge()
                          .Name("korvel_rooms_redis_connected")
                          .Help("1 while both Redis connections are up")
                          .Register(r)
                          .Add({});
    // One family with a direction label, so published and received are two series under the same
    // metric name.
    auto& messages = prometheus::BuildCounter()
                         .Name("korvel_rooms_redis_messages_total")
                         .Help("Pub/sub messages to and from other instances")
                         .Register(r);
    auto& published = messages.Add({{"direction", "published"}});
    auto& received = messages.Add({{"direction", "received"}});
    auto& reconnects = prometheus::BuildCounter()
                           .Name("korvel_rooms_redis_reconnects_total")
                           .Help("Redis connections made again after a loss")
                           .Register(r)
                           .Add({});
    auto& switches = prometheus::BuildCounter()
                         .Name("korvel_rooms_redis_master_switches_total")
                         .Help("Failovers to a new Redis master announced by the Sentinels")
                         .Register(r)
                         .Add({});
    auto& full = prometheus::BuildCounter()
                     .Name("korvel_rooms_redis_full_refusals_total")
                     .Help("Writes Redis refused at its maxmemory (the lockout is then counted here)")
                     .Register(r)
                     .Add({});
    metrics.on_collect([&cluster, &connected, &published, &received, &reconnects, &switches, &full] {
        // The stats are read once per scrape, so all five series come from the same snapshot.
        const Cluster::Stats st = cluster.stats();
        connected.Set(st.connected ? 1 : 0);
        Metrics::advance(published, st.published);
        Metrics::advance(received, st.received);
        Metrics::advance(reconnects, st.reconnects);
        Metrics::advance(switches, st.master_switches);
        Metrics::advance(full, st.full_refusals);
    });
}

}  // namespace korvel::rooms
