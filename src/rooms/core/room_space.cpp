#include "rooms/core/room_space.hpp"

#include <utility>

namespace korvel::rooms {

void RoomSpace::handle(SessionId id, protocol::Request request, Clock::time_point now) {
    if (!rooms_.connected(id)) return;
    const bool starts_a_room =
        request.type == protocol::RequestType::create || request.type == protocol::RequestType::join;
    if (draining_ && starts_a_room) {
        deliver(rooms_.leave(id));
        return deliver({Outgoing{id, text_of(protocol::make_error(SERVICE_UNAVAILABLE))}});
    }
    if (starts_a_room && start_room(id, request)) return;
    // A "leave" ends a create or join still waiting for another instance.
    if (request.type == protocol::RequestType::leave) forget(id);
    out_.clear();
    rooms_.handle(id, std::move(request), now, out_);
    deliver(out_);
    out_.clear();  // lets the registry write its next relay where this one was
}

void RoomSpace::disconnect(SessionId id) {
    forget(id);
    deliver(rooms_.disconnect(id));
}

void RoomSpace::drain() {
    draining_ = true;
    on_drain();
}

void RoomSpace::deliver(const std::vector<Outgoing>& out) {
    for (const auto& o : out) {
        if (!o.instance.empty())
            send_remote(o);
        else if (players_)
            players_(o);
    }
    release_closed_codes();
}

}  // namespace korvel::rooms
