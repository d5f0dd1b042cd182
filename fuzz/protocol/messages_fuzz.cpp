// The game's reader of what the room server sends (one frame's text to a typed message), fed
// arbitrary text. Beside what the sanitizers catch, it checks:
//  - the reader takes exactly the texts that are JSON nesting no deeper than MAX_NESTING (its
//    own bracket count on the raw text against the depth nlohmann's parser sees); anything
//    else reads as the local "error";
//  - a value it takes, written back in our text form, reads back to the same value, and that
//    text is a fixed point of the writer;
//  - the written text reads as the same typed message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "protocol/messages.hpp"

namespace {

using namespace korvel;
using fuzz::check;
using protocol::MessageType;
using protocol::Received;

bool same(const Received& a, const Received& b) {
    return a.type == b.type && a.code == b.code && a.player_id == b.player_id && a.is_pos == b.is_pos && a.x == b.x &&
           a.y == b.y && a.message == b.message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Received got = protocol::read_received_text(text);

    const auto parsed = fuzz::parse_json(text);
    if (!parsed || parsed->nesting > protocol::MAX_NESTING) {
        check(got.type == MessageType::error && got.message == "bad_json_from_server",
              "text that is not JSON, or nests too deep, reads as the local error");
        return 0;
    }
    check(same(got, protocol::read_received(parsed->value)), "the text reads as its value does");

    const std::string written = protocol::to_text(parsed->value);
    const auto again = fuzz::parse_json(written);
    check(again && again->value == parsed->value, "the written text reads back to the same value");
    check(protocol::to_text(again->value) == written, "writing what was read back changes nothing");
    check(same(protocol::read_received_text(written), got), "the written text reads as the same message");
    return 0;
}
