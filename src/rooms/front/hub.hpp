// What the sessions share (the chat server's "shared state"): the room space, the table of
// live sessions and the options. Everything runs on the server's one I/O thread, so nothing
// here is locked. The hub talks to one RoomSpace (rooms/core/room_space.hpp): this instance's
// rooms alone until the server shares them through Redis (share()), and writes what that space
// delivers to the sessions. It knows a session only as a Connection, so that its own rules
// (who is told what, the shared queue budget, closing everyone) are tested without sockets.
#pragma once

#include <boost/beast/websocket/rfc6455.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "rooms/core/registry.hpp"
#include "rooms/core/room_space.hpp"
#include "rooms/front/metrics.hpp"
#include "rooms/front/options.hpp"

namespace korvel::rooms {

// What the hub asks of one client connection: the Session (session.hpp), and in the hub's
// test a stand-in.
class Connection {
public:
    virtual ~Connection() = default;
    // Queues a message for the client.
    virtual void send(std::string_view text) = 0;
    // Starts closing; the hub hears ended() for it later, never from inside this call.
    virtual void close(boost::beast::websocket::close_code code, const std::string& why) = 0;
    // The keep-alive sweep's look at this connection.
    virtual void check_idle(Clock::time_point now) = 0;
    // Bytes waiting for this client, and since when its queue has not been empty (zero while it is).
    virtual std::size_t queued_bytes() const = 0;
    virtual Clock::time_point holding_since() const = 0;
    // Closes this client for holding on to the shared budget; false when it was closing already.
    virtual bool shed() = 0;
};

// A queue not empty for this long is holding bytes rather than passing them on.
inline constexpr auto HOG_MIN_AGE = std::chrono::seconds(1);

// Bytes of WebSocket messages, counted by the sessions.
struct Traffic {
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
};

class Hub {
public:
    Hub(Options options, Rooms::Log log, Metrics& metrics, Rooms::CodeSource codes = random_room_code);

    const Options& options() const { return options_; }
    void log(const std::string& line) const { log(LogLevel::info, line); }
    void log(LogLevel level, const std::string& line) const;
    Metrics& metrics() { return metrics_; }
    Traffic& traffic() { return traffic_; }
    const Rooms& rooms() const { return rooms_; }

    // A new connection, before its handshakes.
    SessionId add(const std::shared_ptr<Connection>& session);
    // The handshakes are done: the connection enters the registry. `key` is its address key.
    void opened(SessionId id, const std::string& address, const std::string& key);
    void message(SessionId id, std::string_view text, Clock::time_point now);
    // The connection is over for the rooms (closed, failed, or being closed by us): its peer is
    // told at once. Later calls for the same id do nothing. `level`: that of the closing line
    // (a warning for a connection dropped by a limit).
    void ended(SessionId id, const std::string& reason, LogLevel level = LogLevel::info);
    // While the server drains, rooms that are playing go on but none starts (see RoomSpace).
    void set_draining() { space_->drain(); }
    // Closes every connection with "going away"; `on_empty` runs once no session is left.
    void shutdown(std::function<void()> on_empty);
    // The keep-alive sweep: every session checks how long it has not heard from its client.
    void check_idle(Clock::time_point now);

    // Bytes queued for writing by every session together, bounded by max_total_queue_bytes.
    std::size_t queued_bytes() const { return queued_bytes_; }
    void enqueue(std::size_t bytes) { queued_bytes_ += bytes; }
    void unqueue(std::size_t bytes) { queued_bytes_ -= bytes; }
    // The shared budget is about to be passed by `bytes`: the clients that have held the most
    // bytes for the longest are closed (1008, peers told) until a good part of it is free
    // again. A client whose queue has been empty within the last HOG_MIN_AGE is never among
    // them: it reads, and its backlog is on its way out.
    void shed(std::size_t bytes);

    std::size_t session_count() const { return sessions_.size(); }
    std::size_t room_count() const { return rooms_.room_count(); }

    // The registry, for a room space shared with other instances to be built on.
    Rooms& rooms() { return rooms_; }
    // From now on the rooms are those of `space` (not owned: it lives on the server's
    // io_context), built on rooms() before any connection opened.
    void share(RoomSpace& space);

private:
    Options options_;
    Rooms::Log log_;
    Metrics& metrics_;
    Traffic traffic_;
    Rooms rooms_;
    std::unordered_map<SessionId, std::weak_ptr<Connection>> sessions_;
    SessionId next_id_ = 1;
    std::function<void()> on_empty_;
    LocalRooms local_{rooms_};
    RoomSpace* space_ = &local_;
    std::size_t queued_bytes_ = 0;
    Clock::time_point last_shed_{};

    // Where the room space delivers: the message is written to its session, if still there.
    void send(const Outgoing& o);
};

}  // namespace korvel::rooms
