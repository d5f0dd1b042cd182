// The room space as the hub sees it: the rooms a player may create, join and play in. Either
// this instance's rooms alone (LocalRooms, below) or the rooms shared with other instances
// through Redis (rooms/cluster/cluster.hpp); the hub holds one and never asks which.
//
// Everything a request makes the server send leaves through deliver(), the one path: messages
// for players of this instance go to the hub's `Players`, those for players of other instances
// to send_remote(), and the codes of rooms that closed are handed back after every call. While
// the instance drains, "create" and "join" take their sender out of its room as usual, then are
// answered {"type": "error", "message": "service_unavailable"}: rooms that play go on, none starts.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "rooms/core/registry.hpp"

namespace korvel::rooms {

inline constexpr std::string_view SERVICE_UNAVAILABLE = "service_unavailable";

class RoomSpace {
public:
    // Writes a message to its session of this instance.
    using Players = std::function<void(const Outgoing&)>;

    explicit RoomSpace(Rooms& rooms) : rooms_(rooms) {}
    RoomSpace(const RoomSpace&) = delete;
    RoomSpace& operator=(const RoomSpace&) = delete;
    virtual ~RoomSpace() = default;

    void deliver_to(Players players) { players_ = std::move(players); }
    Rooms& rooms() { return rooms_; }
    const Rooms& rooms() const { return rooms_; }

    // A connection that finished its handshakes; `key` is its address key.
    void connect(SessionId id, const std::string& key) { rooms_.connect(id, key); }
    // A request of a connected session, read by Rooms::read.
    void handle(SessionId id, protocol::Request request, Clock::time_point now);
    // The connection ended: its room is left, its peer told.
    void disconnect(SessionId id);
    void drain();
    bool draining() const { return draining_; }

protected:
    // The one delivery path (see the top of this file).
    void deliver(const std::vector<Outgoing>& out);

private:
    // A "create" or "join" that the space decides itself: true when it took it over.
    virtual bool start_room(SessionId id, const protocol::Request& request) = 0;
    // The session left its room or its connection ended: whatever it still waits for is over.
    virtual void forget(SessionId id) = 0;
    virtual void on_drain() = 0;
    virtual void send_remote(const Outgoing& o) = 0;
    virtual void release_closed_codes() = 0;

    Rooms& rooms_;
    Players players_;
    std::vector<Outgoing> out_;  // what one request makes the server send, reused
    bool draining_ = false;
};

// This instance's rooms alone: nobody else holds their codes, and no player is elsewhere.
class LocalRooms final : public RoomSpace {
public:
    using RoomSpace::RoomSpace;

private:
    bool start_room(SessionId, const protocol::Request&) override { return false; }
    void forget(SessionId) override {}
    void on_drain() override {}
    void send_remote(const Outgoing&) override {}
    void release_closed_codes() override { static_cast<void>(rooms().take_closed_codes()); }
};

}  // namespace korvel::rooms
