// The reader of other instances' channel messages, fed arbitrary bytes. Beside what the
// sanitizers catch, it checks that a message it takes names a well-formed instance (the id
// becomes part of Redis keys and channel names), and that the message written again from what
// was read reads back to the same fields: written a second time, it gives the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_support.hpp"
#include "rooms/core/channel.hpp"

namespace {

using namespace korvel;
using fuzz::check;

std::string written(const rooms::ChannelMessage& m) {
    return std::visit([](const auto& kind) { return rooms::write_channel_message(kind); }, m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto m = rooms::read_channel_message(text);
    if (!m) return 0;
    const std::string_view instance = std::visit([](const auto& kind) { return kind.instance; }, *m);
    check(rooms::is_instance_id(instance), "the sender is a well-formed instance id");

    const std::string once = written(*m);
    const auto again = rooms::read_channel_message(once);
    check(again.has_value() && again->index() == m->index(), "written again, the message reads as the same kind");
    check(written(*again) == once, "written again, the message reads back the same");
    return 0;
}
