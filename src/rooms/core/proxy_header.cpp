/*
 * Parses PROXY protocol headers from the front of a byte stream, writes version 2 headers for
 * tests, and matches peers against trusted networks. parse_proxy_header picks the version by the
 * first byte and expects to be called again with more bytes after need_more. Each version checks
 * what has arrived as a prefix, so a header that cannot become valid is refused before it is
 * complete. TrustedProxies stores each network already masked, and contains masks the peer the
 * same way before comparing.
 */
#include "rooms/core/proxy_header.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <string_view>

namespace korvel::rooms {

namespace ip = boost::asio::ip;

namespace {

using Status = ProxyParse::Status;

constexpr std::array<unsigned char, 12> V2_SIGNATURE = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D,
                                                        0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
// The fixed part is the 12-byte signature, a version-and-command byte, a family byte, and a 16-bit
// big-endian length of what follows.
constexpr std::size_t V2_FIXED = 16;
// As parse_v2 reads byte 12, the high nibble is the version and the low nibble the command: 0 for
// LOCAL, 1 for PROXY.
constexpr unsigned char V2_LOCAL = 0x20;
constexpr unsigned char V2_PROXY = 0x21;
constexpr unsigned char V2_TCP4 = 0x11;
constexpr unsigned char V2_TCP6 = 0x21;
constexpr std::size_t V2_TCP4_BLOCK = 12;  // two addresses of 4 bytes, two ports
constexpr std::size_t V2_TCP6_BLOCK = 36;  // two addresses of 16 bytes, two ports

constexpr std::string_view V1_START = "PROXY ";
constexpr std::size_t V1_MAX = 107;  // the longest line, CRLF included

ProxyParse bad() { return {Status::bad, 0, {}}; }
ProxyParse need_more() { return {Status::need_more, 0, {}}; }

// The first min(size, n) bytes of `bytes` and of `expected` agree.
bool starts_like(std::span<const unsigned char> bytes, const unsigned char* expected, std::size_t n) {
    return std::memcmp(bytes.data(), expected, std::min(bytes.size(), n)) == 0;
}

std::uint16_t be16(const unsigned char* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

template <std::size_t N>
ip::address read_address(const unsigned char* p) {
    std::array<unsigned char, N> bytes{};
    std::copy_n(p, N, bytes.begin());
    if constexpr (N == 4)
        return ip::address_v4(bytes);
    else
        return ip::address_v6(bytes);
}

ProxyParse parse_v2(std::span<const unsigned char> bytes, std::size_t max_bytes) {
    if (!starts_like(bytes, V2_SIGNATURE.data(), V2_SIGNATURE.size())) return bad();
    // Byte 12 is checked as soon as it arrives, so a version other than 2 or a command above 1
    // fails before the rest comes.
    if (bytes.size() > 12) {
        const unsigned version = bytes[12] >> 4, command = bytes[12] & 0x0F;
        if (version != 2 || command > 1) return bad();
    }
    if (bytes.size() < V2_FIXED) return need_more();
    const bool proxied = (bytes[12] & 0x0F) == 1;
    const unsigned char family = bytes[13];
    const std::size_t block = be16(&bytes[14]);
    const std::size_t length = V2_FIXED + block;
    // The declared length is checked before waiting for it, so an oversized claim fails at once: a
    // length of 1024 means 1040 bytes, over the default 1024.
    if (length > max_bytes) return bad();
    // LOCAL ignores the family byte altogether; PROXY must name a family and a transport that
    // exist, and carry at least the addresses of the one we read.
    if (proxied) {
        // The family nibbles are range-checked only under PROXY. A TCP family whose block is too
        // short for its addresses is refused rather than read past.
        if ((family >> 4) > 3 || (family & 0x0F) > 2) return bad();
        if (family == V2_TCP4 && block < V2_TCP4_BLOCK) return bad();
        if (family == V2_TCP6 && block < V2_TCP6_BLOCK) return bad();
    }
    if (bytes.size() < length) return need_more();
    // length includes any TLVs, so the TLS bytes start right after them.
    ProxyParse r{Status::done, length, {}};
    // What follows the addresses (TLVs) says nothing we use.
    const unsigned char* a = &bytes[V2_FIXED];
    if (proxied && family == V2_TCP4) {
        r.header.tcp = ProxiedTcp{read_address<4>(a), read_address<4>(a + 4), be16(a + 8), be16(a + 10)};
    } else if (proxied && family == V2_TCP6) {
        r.header.tcp = ProxiedTcp{read_address<16>(a), read_address<16>(a + 16), be16(a + 32), be16(a + 34)};
    } else if (proxied) {
        r.header.unnamed = true;
    }
    return r;
}

// A port as version 1 writes it: decimal, no heading zero.
std::optional<std::uint16_t> v1_port(std::string_view text) {
    // Leading zeros are refused but a lone "0" passes. "080" and "123456" fail here, and "65536"
    // fails on the value check.
    if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::optional<ip::address> v1_address(std::string_view text, bool v6) {
    boost::system::error_code ec;
    if (!v6) {
        // inet_pton's dotted quad: four decimal numbers, no heading zeros.
        const auto a = ip::make_address_v4(std::string(text), ec);
        if (ec) return std::nullopt;
        return a;
    }
    // Hex groups, colons, and the dotted tail of a mapped address; never a scope ("%eth0").
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
        })) {
        return std::nullopt;
    }
    const auto a = ip::make_address_v6(std::string(text), ec);
    if (ec) return std::nullopt;
    return a;
}

ProxyParse parse_v1(std::span<const unsigned char> bytes) {
    if (!starts_like(bytes, reinterpret_cast<const unsigned char*>(V1_START.data()), V1_START.size())) return bad();
    // The line ends at the first CRLF, within 107 bytes; a CR or LF alone is no end.
    std::optional<std::size_t> end;
    for (std::size_t i = 0; i < std::min(bytes.size(), V1_MAX) && !end; ++i) {
        // A bare LF, a CR as the 107th byte (its LF would be the 108th), or a CR followed by
        // anything but LF makes the header bad. A CR that is the last byte so far waits for more.
        if (bytes[i] == '\n') return bad();
        if (bytes[i] != '\r') continue;
        if (i + 1 >= V1_MAX) return bad();
        if (i + 1 == bytes.size()) return need_more();
        if (bytes[i + 1] != '\n') return bad();
        end = i;
    }
    // With no CR yet and 106 or more bytes in hand, the earliest possible CRLF would run past 107
    // bytes, so the line is refused; with fewer, it waits.
    if (!end) return bytes.size() + 1 >= V1_MAX ? bad() : need_more();
    const std::string_view line(reinterpret_cast<const char*>(bytes.data()) + V1_START.size(), *end - V1_START.size());
    std::vector<std::string_view> words;
    // Splits on each single space, so two spaces in a row give an empty word, which then fails the
    // address or port parse. words always holds at least one entry.
    for (std::size_t from = 0;;) {
        const auto space = line.find(' ', from);
        words.push_back(line.substr(from, space - from));
        if (space == std::string_view::npos) break;
        from = space + 1;
    }
    ProxyParse r{Status::done, *end + 2, {}};
    // UNKNOWN: the rest of the line, whatever it holds, is ignored.
    if (words[0] == "UNKNOWN") {
        r.header.unnamed = true;
        return r;
    }
    if ((words[0] != "TCP4" && words[0] != "TCP6") || words.size() != 5) return bad();
    const bool v6 = words[0] == "TCP6";
    const auto source = v1_address(words[1], v6), destination = v1_address(words[2], v6);
    const auto source_port = v1_port(words[3]), destination_port = v1_port(words[4]);
    if (!source || !destination || !source_port || !destination_port) return bad();
    r.header.tcp = ProxiedTcp{*source, *destination, *source_port, *destination_port};
    return r;
}

}  // namespace

ProxyParse parse_proxy_header(std::span<const unsigned char> bytes, std::size_t max_bytes) {
    if (bytes.empty()) return need_more();
    if (bytes[0] == V2_SIGNATURE[0]) return parse_v2(bytes, max_bytes);
    if (bytes[0] == static_cast<unsigned char>(V1_START[0])) {
        // Version 1 is bounded only by its own 107 bytes, so max_bytes is applied here. A complete
        // line longer than max_bytes, or max_bytes bytes still without an end, is refused rather
        // than awaited.
        ProxyParse r = parse_v1(bytes);
        if (r.status == Status::done && r.length > max_bytes) return bad();
        if (r.status == Status::need_more && bytes.size() >= max_bytes) return bad();
        return r;
    }
    return bad();
}

std::string write_proxy_header_v2(const ProxyHeader& header) {
    std::string out(V2_SIGNATURE.begin(), V2_SIGNATURE.end());
    const auto put16 = [&out](std::size_t v) {
        out.push_back(static_cast<char>((v >> 8) & 0xFF));
        out.push_back(static_cast<char>(v & 0xFF));
    };
    if (!header.tcp) {
        // Without addresses the family and length are both 0, and the command is PROXY when
        // unnamed, LOCAL otherwise.
        out.push_back(static_cast<char>(header.unnamed ? V2_PROXY : V2_LOCAL));
        out.push_back(0);
        put16(0);
        return out;
    }
    const ProxiedTcp& t = *header.tcp;
    // With mixed families, both addresses are written in IPv6 form (the IPv4 one as its mapped
    // address) in a 36-byte block.
    const bool v4 = t.source.is_v4() && t.destination.is_v4();
    out.push_back(static_cast<char>(V2_PROXY));
    out.push_back(static_cast<char>(v4 ? V2_TCP4 : V2_TCP6));
    put16(v4 ? V2_TCP4_BLOCK : V2_TCP6_BLOCK);
    for (const auto& a : {t.source, t.destination}) {
        if (v4) {
            const auto b = a.to_v4().to_bytes();
            out.append(b.begin(), b.end());
        } else {
            const auto b = a.is_v4() ? ip::make_address_v6(ip::v4_mapped, a.to_v4()).to_bytes() : a.to_v6().to_bytes();
            out.append(b.begin(), b.end());
        }
    }
    put16(t.source_port);
    put16(t.destination_port);
    return out;
}

namespace {

// The address with every bit past `prefix` cleared.
ip::address masked(const ip::address& a, unsigned prefix) {
    const auto clear = [prefix](auto bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const std::size_t first_bit = i * 8;
            if (first_bit >= prefix)
                bytes[i] = 0;
            else if (prefix - first_bit < 8)
                bytes[i] &= static_cast<unsigned char>(0xFF << (8 - (prefix - first_bit)));
        }
        return bytes;
    };
    if (a.is_v4()) return ip::address_v4(clear(a.to_v4().to_bytes()));
    return ip::address_v6(clear(a.to_v6().to_bytes()));
}

ip::address unmapped(const ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, a.to_v6());
    return a;
}

}  // namespace

std::optional<TrustedProxies> TrustedProxies::parse(const std::string& text) {
    TrustedProxies trusted;
    std::size_t from = 0;
    for (;;) {
        const auto comma = text.find(',', from);
        // Each comma-separated item is parsed alone. An empty item, as from "a,,b" or a trailing
        // comma, fails make_address and the whole list is refused.
        const std::string item = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        const auto slash = item.find('/');
        const std::string address_text = item.substr(0, slash);
        if (address_text.find('%') != std::string::npos) return std::nullopt;  // no scoped addresses
        boost::system::error_code ec;
        ip::address address = ip::make_address(address_text, ec);
        if (ec) return std::nullopt;
        const unsigned bits = address.is_v4() ? 32 : 128;
        unsigned prefix = bits;
        if (slash != std::string::npos) {
            const std::string p = item.substr(slash + 1);
            const auto [end, perr] = std::from_chars(p.data(), p.data() + p.size(), prefix);
            if (p.empty() || perr != std::errc() || end != p.data() + p.size() || prefix > bits) return std::nullopt;
        }
        // "::ffff:10.0.0.0/104" is 10.0.0.0/8: peers are compared in their IPv4 form.
        if (address.is_v6() && address.to_v6().is_v4_mapped() && prefix >= 96) {
            address = unmapped(address);
            prefix -= 96;
        }
        trusted.networks_.push_back({masked(address, prefix), prefix});
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return trusted;
}

bool TrustedProxies::contains(const ip::address& address) const {
    const ip::address a = unmapped(address);
    return std::any_of(networks_.begin(), networks_.end(), [&a](const Network& n) {
        return n.address.is_v4() == a.is_v4() && masked(a, n.prefix) == n.address;
    });
}

}  // namespace korvel::rooms
