// The reader of other instances' channel messages, fed arbitrary bytes. Beside what the
// sanitizers catch, it checks that a message it takes has the fields its callers rely on (an
// instance of 1 to MAX_INSTANCE_ID characters; op, instance and code free of spaces and line
// breaks), and that the message written again from those fields reads back to the same ones.
#include "fuzz_support.hpp"
#include "rooms/core/channel.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace korvel;
using fuzz::check;
using rooms::ChannelMessage;

bool plain(std::string_view field) { return field.find_first_of(" \n") == std::string_view::npos; }

std::string written(const ChannelMessage& m) {
    std::string s = std::string(m.op) + ' ' + std::string(m.instance) + ' ' + std::to_string(m.from) + ' ' +
                    std::to_string(m.to);
    if (!m.code.empty()) s += ' ' + std::string(m.code);
    if (m.body) s += '\n' + std::string(*m.body);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto m = rooms::read_channel_message(text);
    if (!m) return 0;
    check(!m->instance.empty() && m->instance.size() <= rooms::MAX_INSTANCE_ID, "an instance of a bounded size");
    check(plain(m->op) && plain(m->instance) && plain(m->code), "fields free of spaces and line breaks");

    const std::string again_text = written(*m);
    const auto again = rooms::read_channel_message(again_text);
    check(again && again->op == m->op && again->instance == m->instance && again->from == m->from &&
              again->to == m->to && again->code == m->code && again->body == m->body,
          "written again, the message reads back the same");
    return 0;
}
