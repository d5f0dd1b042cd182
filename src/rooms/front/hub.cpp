#include "rooms/front/hub.hpp"

#include <utility>

#include "rooms/front/session.hpp"

namespace korvel::rooms {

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

SessionId Hub::add(const std::shared_ptr<Session>& session) {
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
    std::vector<std::shared_ptr<Session>> live;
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

void Hub::send(const Outgoing& o) {
    const auto it = sessions_.find(o.to);
    if (it == sessions_.end()) return;
    if (auto s = it->second.lock()) s->send(*o.text);
}

}  // namespace korvel::rooms
