// The room server's reading of one client frame, fed arbitrary text: the request reader, and
// the registry taking the same text from a member of a started room. Beside what the
// sanitizers catch, it checks:
//  - the reader takes exactly the texts that are JSON nesting no deeper than MAX_NESTING;
//    anything else is a bad request, answered to its sender alone;
//  - a relay reaches the other member as our text form of {"type": "relay", "payload": P}
//    with P the value sent, and the game there reads it as a relay of that same payload (the
//    relayed message nests no deeper than the request, so the game never takes it for bad
//    JSON);
//  - everything the registry writes is our writer's fixed point, addressed to a member.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "protocol/messages.hpp"
#include "rooms/core/registry.hpp"

namespace {

using namespace korvel;
using fuzz::check;
using protocol::Json;
using protocol::RequestType;

constexpr rooms::SessionId CREATOR = 1;
constexpr rooms::SessionId JOINER = 2;

// Two members of a started room, as the registry holds them once "start" has gone out. A
// "create" then needs a second code.
rooms::Rooms started_room() {
    rooms::Rooms r(rooms::RegistryConfig{}, {},
                   [n = 0]() mutable { return std::string(n++ == 0 ? "AAAAAA" : "BBBBBB"); });
    r.connect(CREATOR, "10.0.0.1");
    r.connect(JOINER, "10.0.0.2");
    const rooms::Clock::time_point now{};
    (void)r.handle(CREATOR, protocol::Request{RequestType::create, {}, {}}, now);
    (void)r.handle(JOINER, protocol::Request{RequestType::join, "AAAAAA", {}}, now);
    return r;
}

bool same_game_reading(const protocol::Received& a, const protocol::Received& b) {
    return a.type == b.type && a.is_pos == b.is_pos && a.x == b.x && a.y == b.y;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const protocol::Request request = protocol::read_request_text(text);
    rooms::Rooms rooms = started_room();
    const auto out = rooms.handle(CREATOR, text, rooms::Clock::time_point{});

    for (const auto& o : out) {
        check(o.instance.empty() && (o.to == CREATOR || o.to == JOINER), "written to a member");
        const auto value = fuzz::parse_json(*o.text);
        check(value && protocol::to_text(value->value) == *o.text, "written in our text form");
    }

    const auto parsed = fuzz::parse_json(text);
    if (!parsed || parsed->nesting > protocol::MAX_NESTING) {
        check(request.type == RequestType::invalid, "text that is not JSON, or nests too deep, is invalid");
        check(out.size() == 1 && out[0].to == CREATOR && rooms.stats().bad_requests == 1,
              "a bad request is answered to its sender alone");
        return 0;
    }
    if (request.type != RequestType::relay) return 0;

    const Json& sent = parsed->value;
    const Json payload = sent.contains("payload") ? sent["payload"] : Json();
    check(request.payload == payload, "the payload read is the one sent");
    check(out.size() == 1 && out[0].to == JOINER, "a relay goes to the other member alone");
    const Json relayed = protocol::make_relayed(payload);
    check(*out[0].text == protocol::to_text(relayed), "the relay carries the payload sent");
    check(same_game_reading(protocol::read_received_text(*out[0].text), protocol::read_received(relayed)),
          "the game reads the relayed text as the payload sent");
    return 0;
}
