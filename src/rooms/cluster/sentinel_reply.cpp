/*
 * Turns what the command line and the Sentinels send into RedisAddress values, refusing anything
 * that is not plainly a host and a port. read_address is the one gate: parse_sentinel_list,
 * read_master_address and read_switch_master all end in it, so they share its host-character and
 * port-range rules. Sentinel replies arrive as hiredis redisReply trees; text_of yields text only
 * from string or status nodes and an empty view for anything else, which read_address then
 * refuses.
 */
#include "rooms/cluster/sentinel_reply.hpp"

#include <hiredis/hiredis.h>

#include <algorithm>
#include <charconv>

namespace korvel::rooms {

namespace {

// The longest DNS name; an IPv6 address is far shorter.
constexpr std::size_t MAX_HOST = 253;

// Brackets are not allowed here, so an IPv6 host from the command line must have them stripped
// before it is checked.
bool host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == ':' ||
           c == '-' || c == '_';
}

// Null, nil, integer or array nodes all give an empty view rather than an error, and an empty host
// or port is refused downstream.
std::string_view text_of(const redisReply* r) {
    if (r == nullptr || r->str == nullptr || (r->type != REDIS_REPLY_STRING && r->type != REDIS_REPLY_STATUS))
        return {};
    return {r->str, r->len};
}

// Splits on single spaces; more or fewer parts than `n` is no message of ours.
bool split(std::string_view text, std::string_view* parts, std::size_t n) {
    // Every part but the last must be followed by a space and the last must not: with n = 2, "a b
    // c" fails at the second part. A doubled, leading or trailing space leaves an empty part and
    // also fails.
    for (std::size_t i = 0; i < n; ++i) {
        const auto space = text.find(' ');
        if ((space == std::string_view::npos) != (i + 1 == n)) return false;
        parts[i] = text.substr(0, space);
        if (parts[i].empty()) return false;
        text = space == std::string_view::npos ? std::string_view{} : text.substr(space + 1);
    }
    return true;
}

}  // namespace

std::string to_string(const RedisAddress& a) {
    // A host with a colon is IPv6 and is bracketed the way parse_sentinel_list reads it: {"::1",
    // 26379} gives "[::1]:26379".
    if (a.host.find(':') != std::string::npos) return "[" + a.host + "]:" + std::to_string(a.port);
    return a.host + ":" + std::to_string(a.port);
}

std::optional<RedisAddress> read_address(std::string_view host, std::string_view port) {
    if (host.empty() || host.size() > MAX_HOST || !std::all_of(host.begin(), host.end(), host_char)) return {};
    unsigned p = 0;
    // from_chars takes no sign or spaces; the end check refuses trailing text such as "80x", and a
    // value too large for unsigned gives an error code.
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || p == 0 || p > 65535) return {};
    return RedisAddress{std::string(host), static_cast<std::uint16_t>(p)};
}

std::vector<RedisAddress> parse_sentinel_list(std::string_view text, std::string& error) {
    std::vector<RedisAddress> out;
    while (true) {
        const auto comma = text.find(',');
        std::string_view one = text.substr(0, comma);
        // The last colon splits host from port, so "[::1]:26379" gives host "[::1]" and port
        // "26379", then loses its brackets.
        const auto colon = one.rfind(':');
        std::string_view host = colon == std::string_view::npos ? std::string_view{} : one.substr(0, colon);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        // An entry without a colon fails the whole list, as do empty text and a trailing comma,
        // both of which leave an empty entry.
        const auto a = colon == std::string_view::npos ? std::nullopt : read_address(host, one.substr(colon + 1));
        if (!a) {
            error = "a Sentinel is HOST:PORT, several separated by commas";
            return {};
        }
        out.push_back(*a);
        if (comma == std::string_view::npos) return out;
        text = text.substr(comma + 1);
    }
}

std::optional<RedisAddress> read_master_address(const redisReply* r) {
    // A nil reply, meaning the Sentinel does not know the name, fails this type check.
    if (r == nullptr || r->type != REDIS_REPLY_ARRAY || r->elements != 2) return {};
    if (r->element[0]->type != REDIS_REPLY_STRING || r->element[1]->type != REDIS_REPLY_STRING) return {};
    return read_address(text_of(r->element[0]), text_of(r->element[1]));
}

bool says_master(const redisReply* r) {
    return r != nullptr && r->type == REDIS_REPLY_ARRAY && r->elements >= 1 &&
           r->element[0]->type == REDIS_REPLY_STRING && text_of(r->element[0]) == "master";
}

std::optional<RedisAddress> read_switch_master(std::string_view message, std::string_view name) {
    std::string_view parts[5];
    if (!split(message, parts, 5) || parts[0] != name) return {};
    // The old address is not returned but must still be well formed, so a garbled message is not
    // half-used.
    if (!read_address(parts[1], parts[2])) return {};
    return read_address(parts[3], parts[4]);
}

}  // namespace korvel::rooms
