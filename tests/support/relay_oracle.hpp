// The relay's one-pass reader (protocol/json_canon.hpp) held to the tree reader, which stays
// the reference: the same accept or reject decision and the same bytes out. Shared by the
// property test and the fuzz target, which feed it arbitrary text.
#pragma once

#include <string>
#include <string_view>

#include "protocol/json_canon.hpp"
#include "protocol/json_text.hpp"
#include "protocol/messages.hpp"

namespace korvel::test {

// Empty when every fast reading of `text` agrees with the tree's; else what differs.
inline std::string relay_disagreement(std::string_view text) {
    namespace p = korvel::protocol;
    const p::Request tree = p::read_request_text(text);
    const std::string tree_relayed =
        tree.type == p::RequestType::relay ? p::to_text(p::make_relayed(tree.payload)) : "";

    // The one-pass reader alone: whatever it decides, the tree decides the same.
    std::string fast;
    switch (p::read_relay(text, fast)) {
        case p::RelayRead::relay:
            if (tree.type != p::RequestType::relay) return "read as a relay, the tree disagrees";
            if (fast != tree_relayed) return "relayed as " + fast + " instead of " + tree_relayed;
            break;
        case p::RelayRead::invalid:
            if (tree.type != p::RequestType::invalid) return "refused, the tree accepts it";
            break;
        case p::RelayRead::other: break;
    }

    // What the server calls: always the tree's answer, whichever way it was reached.
    std::string relayed;
    const p::Request server = p::read_request_text(text, relayed);
    if (server.type != tree.type || server.code != tree.code) return "the server's reading differs";
    if (tree.type == p::RequestType::relay && relayed != tree_relayed) return "the server relays " + relayed;

    // The text as one value, and as a payload handed over by another instance.
    const auto value = p::parse_json(text);
    std::string canon;
    switch (p::append_canonical(canon, text)) {
        case p::Canon::ok:
            if (!value) return "value accepted, the tree refuses it";
            if (canon != p::to_text(*value)) return "value written as " + canon;
            break;
        case p::Canon::invalid:
            if (value) return "value refused, the tree accepts it";
            break;
        case p::Canon::unsure: break;
    }
    const auto payload = p::parse_json(text, p::MAX_NESTING - 1);
    std::string wrapped;
    if (p::write_relayed(text, wrapped) != payload.has_value()) return "payload decision differs";
    if (payload && wrapped != p::to_text(p::make_relayed(*payload))) return "payload relayed as " + wrapped;
    return {};
}

}  // namespace korvel::test
