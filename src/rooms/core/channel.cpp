#include "rooms/core/channel.hpp"

#include <array>
#include <charconv>

namespace korvel::rooms {

namespace {

bool parse_id(std::string_view s, SessionId& out) {
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

std::optional<ChannelMessage> read_channel_message(std::string_view message) {
    const auto nl = message.find('\n');
    std::string_view line = message.substr(0, nl);
    std::array<std::string_view, 5> f{};
    std::size_t n = 0;
    while (!line.empty() && n < f.size()) {
        const auto sp = line.find(' ');
        f[n++] = line.substr(0, sp);
        line = sp == std::string_view::npos ? std::string_view{} : line.substr(sp + 1);
    }
    if (!line.empty() || n < 4) return std::nullopt;
    ChannelMessage m;
    m.op = f[0];
    m.instance = f[1];
    m.code = f[4];
    if (m.instance.empty() || m.instance.size() > MAX_INSTANCE_ID || !parse_id(f[2], m.from) || !parse_id(f[3], m.to))
        return std::nullopt;
    if (nl != std::string_view::npos) m.body = message.substr(nl + 1);
    return m;
}

}  // namespace korvel::rooms
