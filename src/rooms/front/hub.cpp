#include "rooms/front/hub.hpp"

#include <algorithm>
#include <utility>

namespace korvel::rooms {

namespace {
// Shedding frees the budget down to this share of it, so that it does not run again at once.
constexpr std::size_t SHED_TO_EIGHTHS = 7;
// With no hog to shed, the search is not made again before this: a full budget of readers that
// do read must not cost a walk over every session per message.
constexpr auto SHED_RETRY = std::chrono::milliseconds(100);
}  // namespace

Hub::Hub(Options options, Rooms::Log log, Metrics& metrics, Rooms::CodeSource codes)
    : options_(std::move(options)),
      log_(std::move(log)),
      metrics_(metrics),
      rooms_(RegistryConfig{options_.max_failed_joins, options_.failed_join_window, options_.log_codes, defaults::MAX_LOCKOUT_KEYS,
                            options_.max_message_bytes},
             log_, std::move(codes)) {
    local_.deliver_to([this](const Outgoing& o) { send(o); });
}

void Hub::share(RoomSpace& space) {
    space.deliver_to([this](const Outgoing& o) { send(o); });
    space_ = &space;
}

void Hub::log(LogLevel level, const std::string& line) const {
    if (log_) log_(level, line);
}

SessionId Hub::add(const std::shared_ptr<Connection>& session) {
    const SessionId id = next_id_++;
    sessions_.emplace(id, session);
    return id;
}

void Hub::opened(SessionId id, const std::string& address, const std::string& key) {
    if (!sessions_.contains(id)) return;
    space_->connect(id, key);
    log("connection " + std::to_string(id) + " opened from " + address);
}

void Hub::message(SessionId id, std::string_view text, Clock::time_point now) {
    space_->handle(id, rooms_.read(text), now);
}

void Hub::ended(SessionId id, const std::string& reason, LogLevel level) {
    if (sessions_.erase(id) == 0) return;
    const MemberTally tally = rooms_.tally(id);
    space_->disconnect(id);
    // What the connection did wrong is said once, here, rather than once per message.
    std::string counts;
    if (tally.bad_requests > 0) counts += ", " + std::to_string(tally.bad_requests) + " bad requests";
    if (tally.refused_joins > 0) counts += ", " + std::to_string(tally.refused_joins) + " refused joins";
    log(level, "connection " + std::to_string(id) + " closed: " + reason + counts + " (sessions=" +
                   std::to_string(sessions_.size()) + " rooms=" + std::to_string(rooms_.room_count()) + ")");
    if (sessions_.empty() && on_empty_) on_empty_();
}

void Hub::shutdown(std::function<void()> on_empty) {
    on_empty_ = std::move(on_empty);
    // close() reaches back into ended() later (posted), so the table is copied first.
    std::vector<std::shared_ptr<Connection>> live;
    for (const auto& [id, weak] : sessions_) {
        if (auto s = weak.lock()) live.push_back(std::move(s));
    }
    for (const auto& s : live) s->close(boost::beast::websocket::close_code::going_away, "server stopping");
    if (sessions_.empty() && on_empty_) on_empty_();
}

void Hub::check_idle(Clock::time_point now) {
    for (const auto& [id, weak] : sessions_) {
        if (auto s = weak.lock()) s->check_idle(now);
    }
}

void Hub::shed(std::size_t bytes) {
    const auto now = Clock::now();
    if (last_shed_ != Clock::time_point{} && now - last_shed_ < SHED_RETRY) return;
    last_shed_ = now;
    struct Hog {
        double weight;  // bytes held times seconds held
        std::shared_ptr<Connection> session;
    };
    std::vector<Hog> hogs;
    for (const auto& [id, weak] : sessions_) {
        auto s = weak.lock();
        if (!s || s->queued_bytes() == 0) continue;
        const auto since = s->holding_since();
        if (since == Clock::time_point{} || now - since < HOG_MIN_AGE) continue;
        const double held = std::chrono::duration<double>(now - since).count();
        hogs.push_back({static_cast<double>(s->queued_bytes()) * held, std::move(s)});
    }
    std::sort(hogs.begin(), hogs.end(), [](const Hog& a, const Hog& b) { return a.weight > b.weight; });
    const std::size_t target = options_.max_total_queue_bytes / 8 * SHED_TO_EIGHTHS;
    std::size_t closed = 0;
    for (const auto& h : hogs) {
        if (queued_bytes_ + bytes <= target) break;
        if (h.session->shed()) ++closed;
    }
    // Only a search that closed someone may be made again at once: one that found nothing
    // but connections already closing (their last write stays until their socket goes)
    // waits like one that found nobody.
    if (closed > 0) {
        log(LogLevel::warning, "shared queue budget full: " + std::to_string(closed) +
                                   " clients holding the most for the longest closed");
        last_shed_ = {};
    }
}

void Hub::send(const Outgoing& o) {
    const auto it = sessions_.find(o.to);
    if (it == sessions_.end()) return;
    if (auto s = it->second.lock()) s->send(*o.text);
}

}  // namespace korvel::rooms
