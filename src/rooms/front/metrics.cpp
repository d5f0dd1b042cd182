/*
 * Builds the server's prometheus-cpp registry and its own counters and gauges when constructed, so
 * each one exists at zero before the first event it counts, and the owners of those events then
 * use the public references directly. Connection closes are counted under a fixed set of labels
 * that close_label maps any client code into. text() runs the collect hooks before it serializes,
 * so totals kept elsewhere and copied in through advance() are current in every scrape.
 */
#include "rooms/front/metrics.hpp"

#include <prometheus/text_serializer.h>

#include <array>
#include <charconv>
#include <utility>

#include "rooms/front/build_info.hpp"

namespace korvel::rooms {
namespace {

using prometheus::BuildCounter;
using prometheus::BuildGauge;

// Registers a family under this name and help and returns its child for these labels; the refused
// and reload counters call it several times with the same name and help, differing only in their
// label.
prometheus::Counter& counter(prometheus::Registry& r, const std::string& name, const std::string& help,
                             const prometheus::Labels& labels = {}) {
    return BuildCounter().Name(name).Help(help).Register(r).Add(labels);
}

// The three reasons (bad, timeout, closed) share one family and one help text, so only the label
// tells them apart.
prometheus::Counter& proxy_header_failures(prometheus::Registry& r, const char* reason) {
    return counter(r, "korvel_rooms_proxy_header_failures_total",
                   "Connections from a trusted proxy dropped without a usable PROXY header", {{"reason", reason}});
}

// The codes a close frame may carry that the WebSocket protocol itself defines (1005 stands
// for a close frame that carries none).
constexpr std::array<int, 13> STANDARD_CLOSE_CODES = {1000, 1001, 1002, 1003, 1005, 1007, 1008,
                                                      1009, 1010, 1011, 1012, 1013, 1014};

// Maps a close code given as text onto one of the labels made in the constructor: "none" stays,
// text that is not wholly a number goes to "other", 0 counts as 1005, a listed code keeps its
// number, 4000-4999 is "application" and the rest "other". For instance "4001" gives
// "application", "0" gives "1005", "1006" gives "other" since it is not in the list, and "12x"
// gives "other".
std::string close_label(const std::string& code) {
    if (code == "none") return code;
    int n = -1;
    const auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), n);
    if (ec != std::errc() || end != code.data() + code.size()) return "other";
    if (n == 0) n = 1005;
    for (const int standard : STANDARD_CLOSE_CODES) {
        if (n == standard) return std::to_string(n);
    }
    return n >= 4000 && n <= 4999 ? "application" : "other";
}

prometheus::Gauge& gauge(prometheus::Registry& r, const std::string& name, const std::string& help,
                         const prometheus::Labels& labels = {}) {
    return BuildGauge().Name(name).Help(help).Register(r).Add(labels);
}

}  // namespace

// The members refer to the registry, which is made before them and handed in.
Metrics::Metrics() : Metrics(std::make_shared<prometheus::Registry>()) {}

// The references are bound through `r` itself, not registry_, because members are built in
// declaration order and registry_ comes after them; closed_ comes after registry_ and may use it.
Metrics::Metrics(std::shared_ptr<prometheus::Registry> r)
    : connections_open(gauge(*r, "korvel_rooms_connections_open", "Connections accepted and not yet closed")),
      sessions(gauge(*r, "korvel_rooms_sessions", "WebSocket connections past their handshakes")),
      rooms_waiting(gauge(*r, "korvel_rooms_rooms", "Rooms by state", {{"state", "waiting"}})),
      rooms_started(gauge(*r, "korvel_rooms_rooms", "Rooms by state", {{"state", "started"}})),
      queued_bytes(gauge(*r, "korvel_rooms_queued_bytes", "Bytes of messages waiting to be written, all clients")),
      relays(counter(*r, "korvel_rooms_relays_total", "Relays forwarded to the other member of a room")),
      bytes_received(counter(*r, "korvel_rooms_received_bytes_total", "Bytes of WebSocket messages received")),
      bytes_sent(counter(*r, "korvel_rooms_sent_bytes_total", "Bytes of WebSocket messages sent")),
      refused_per_address(counter(*r, "korvel_rooms_connections_refused_total", "Connections closed at accept by a cap",
                                  {{"reason", "per_address"}})),
      refused_total_cap(counter(*r, "korvel_rooms_connections_refused_total", "Connections closed at accept by a cap",
                                {{"reason", "total"}})),
      refused_new_rate(counter(*r, "korvel_rooms_connections_refused_total", "Connections closed at accept by a cap",
                               {{"reason", "new_rate"}})),
      handshake_failures(
          counter(*r, "korvel_rooms_handshake_failures_total", "TLS or WebSocket handshakes that failed")),
      handshake_timeouts(counter(*r, "korvel_rooms_handshake_timeouts_total",
                                 "TLS or WebSocket handshakes not finished within the handshake time-out")),
      bad_requests(counter(*r, "korvel_rooms_bad_requests_total", "Messages answered bad_request")),
      join_refusals(counter(*r, "korvel_rooms_join_refusals_total", "Joins answered room_unavailable")),
      lockouts(counter(*r, "korvel_rooms_join_lockouts_total", "Addresses whose joins were blocked for a window")),
      queue_overflows(counter(*r, "korvel_rooms_queue_overflows_total", "Slow readers closed for a full queue")),
      faults(counter(*r, "korvel_rooms_handler_faults_total", "Connections closed by an unexpected error")),
      admission_faults(counter(*r, "korvel_rooms_admission_faults_total",
                               "Accepted connections dropped by an unexpected error while being admitted")),
      proxy_header_bad(proxy_header_failures(*r, "bad")),
      proxy_header_timeout(proxy_header_failures(*r, "timeout")),
      proxy_header_closed(proxy_header_failures(*r, "closed")),
      reloads_ok(counter(*r, "korvel_rooms_certificate_reloads_total", "Certificate reloads", {{"result", "ok"}})),
      reloads_failed(
          counter(*r, "korvel_rooms_certificate_reloads_total", "Certificate reloads", {{"result", "failed"}})),
      log_lines_dropped(
          counter(*r, "korvel_rooms_log_lines_dropped_total", "Log lines dropped because standard output was slow")),
      registry_(std::move(r)),
      closed_(&BuildCounter()
                   .Name("korvel_rooms_connections_closed_total")
                   .Help("WebSocket connections closed, by close code (none: cut without a close frame; "
                         "application: 4000-4999; other: any other code)")
                   .Register(*registry_)) {
    // Every label exists from the start, at 0: the set never grows.
    for (const int code : STANDARD_CLOSE_CODES) {
        const std::string label = std::to_string(code);
        closed_by_label_[label] = &closed_->Add({{"code", label}});
    }
    // Together with the loop above, this covers every value close_label can return, so the at() in
    // closed() always finds its label.
    for (const char* label : {"application", "other", "none"})
        closed_by_label_[label] = &closed_->Add({{"code", label}});
    // Which build runs, for dashboards that follow a rolling upgrade.
    const BuildInfo build = build_info();
    // The returned reference is dropped; the registry keeps the series, fixed at 1, with the build
    // carried in its labels.
    gauge(*registry_, "korvel_rooms_build_info", "The running build: its version and git description",
          {{"version", std::string(build.version)}, {"revision", std::string(build.revision)}})
        .Set(1);
}

prometheus::Counter& Metrics::closed(const std::string& code) { return *closed_by_label_.at(close_label(code)); }

void Metrics::on_collect(std::function<void()> hook) { hooks_.push_back(std::move(hook)); }

// The hooks run first, so that counters fed by advance() hold their owners' latest totals when the
// registry is collected.
std::string Metrics::text() {
    for (const auto& hook : hooks_) hook();
    return prometheus::TextSerializer().Serialize(registry_->Collect());
}

// Raises the counter by the gap up to `total` and never lowers it: with the counter at 10, a total
// of 15 adds 5, while a total of 8 leaves it at 10.
void Metrics::advance(prometheus::Counter& counter, std::uint64_t total) {
    const double now = static_cast<double>(total);
    const double before = counter.Value();
    if (now > before) counter.Increment(now - before);
}

}  // namespace korvel::rooms
