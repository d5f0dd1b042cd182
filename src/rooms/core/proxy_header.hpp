// The PROXY protocol header (HAProxy's, versions 1 and 2) that a load balancer puts in front
// of a connection's own bytes to say whom it carries. Behind HAProxy every player reaches us
// from HAProxy's address; the header gives back the player's own address, which the caps, the
// join lockout and the log count by. Pure functions over bytes: the reader on the socket is
// in the front; the fuzzer drives these alone.
//
// Also the list of proxies whose headers we believe (--proxy-protocol ADDR[/PREFIX],...):
// from anywhere else a header is just bytes that the TLS handshake refuses.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvel::rooms {

// The first TLS bytes follow at once; the largest header we wait for is this. Version 1 lines
// are at most 107 bytes; version 2 is 16 bytes, the addresses (36 for IPv6) and whatever TLVs
// the proxy adds (a unique id is 128 bytes, an SNI 255): 1 KiB leaves room for all of them.
inline constexpr std::size_t MAX_PROXY_HEADER = 1024;

struct ProxiedTcp {
    boost::asio::ip::address source;
    boost::asio::ip::address destination;
    std::uint16_t source_port = 0;
    std::uint16_t destination_port = 0;
    bool operator==(const ProxiedTcp&) const = default;
};

struct ProxyHeader {
    // The client's connection as the proxy saw it; nothing when the proxy speaks for itself
    // (LOCAL: its health checks; UNKNOWN and the families we do not read: UDP, UNIX), in
    // which case the connection's own addresses stand.
    std::optional<ProxiedTcp> tcp;
    // Without `tcp`: false for LOCAL (the proxy's own connection), true for a client the proxy
    // carries but cannot name (UNKNOWN, UDP, UNIX, an unspecified family).
    bool unnamed = false;
    bool operator==(const ProxyHeader&) const = default;
};

struct ProxyParse {
    enum class Status { need_more, bad, done };
    Status status = Status::need_more;
    // With done: how many bytes the header took (what follows belongs to TLS) and what it said.
    std::size_t length = 0;
    ProxyHeader header;
};

// Reads a header from the start of `bytes`, all that has arrived so far: need_more while
// `bytes` is a proper beginning of a header that fits `max_bytes`, bad as soon as it cannot be
// one (or would be longer).
ProxyParse parse_proxy_header(std::span<const unsigned char> bytes, std::size_t max_bytes = MAX_PROXY_HEADER);

// The version 2 form of `header` (LOCAL when it has no addresses, PROXY with an unspecified
// family when it is unnamed; both addresses in IPv6 form
// unless both are IPv4). What a proxy would send; for tests and the fuzzer.
std::string write_proxy_header_v2(const ProxyHeader& header);

// Addresses and networks allowed to send a header.
class TrustedProxies {
public:
    // "127.0.0.1", "10.0.0.0/8,::1", "2001:db8::/32": one or more, separated by commas.
    // Nothing when the text is not such a list.
    static std::optional<TrustedProxies> parse(const std::string& text);

    bool empty() const { return networks_.empty(); }
    // IPv4-mapped IPv6 addresses (a dual-stack listener) count as the IPv4 address.
    bool contains(const boost::asio::ip::address& address) const;

private:
    struct Network {
        boost::asio::ip::address address;  // its prefix's bits only
        unsigned prefix = 0;
    };
    std::vector<Network> networks_;
};

}  // namespace korvel::rooms
