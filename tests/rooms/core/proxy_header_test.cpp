// The PROXY protocol header reader and the list of trusted proxies, without sockets.
#include "rooms/core/proxy_header.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace korvel::rooms;
using Status = ProxyParse::Status;
namespace ip = boost::asio::ip;

// Views the string's bytes as unsigned chars with the string's size, so headers holding NUL bytes,
// like the signature, pass through whole.
ProxyParse parse(const std::string& bytes) {
    return parse_proxy_header({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

// The explicit length of 12 is needed because the signature holds a NUL byte, where the C-string
// constructor would stop.
const std::string SIG("\r\n\r\n\0\r\nQUIT\n", 12);
// The explicit length keeps the NUL byte. The first test appends this after every header, so a
// parser that reads past the header's end would give a wrong length.
const std::string TLS_START("\x16\x03\x01\x02\x00\x01", 6);  // what a client's ClientHello begins with

// A version 2 header by hand: command byte, family byte, then the block after the length.
std::string v2(unsigned char command, unsigned char family, const std::string& block) {
    // The length goes out as two bytes, high then low. For example, a 12-byte block gives 0x00
    // then 0x0C, and a 28-byte header in all.
    std::string h = SIG;
    h += static_cast<char>(command);
    h += static_cast<char>(family);
    h += static_cast<char>(block.size() >> 8);
    h += static_cast<char>(block.size() & 0xFF);
    return h + block;
}

// The arguments run source, source port, destination, destination port. The braces fill ProxiedTcp
// as source, destination, then the two ports, so keep that order when adding cases.
ProxiedTcp tcp(const char* source, std::uint16_t sport, const char* destination, std::uint16_t dport) {
    return {ip::make_address(source), ip::make_address(destination), sport, dport};
}

TEST(ProxyHeader, ReadsWhatAProxySendsAndRefusesTheRest) {
    // The explicit length 12 keeps the zero bytes. Sliced to 8 bytes, it makes the too-short case.
    const std::string v4_block("\xCB\x00\x71\x07\xC0\x00\x02\x01\xDB\xF4\x01\xBB",
                               12);  // 203.0.113.7:56308 → 192.0.2.1:443
    const struct {
        const char* name;
        std::string header;  // the header alone; TLS bytes are put after it
        Status status;
        // nullopt means the header was read but carried no TCP client address to use.
        std::optional<ProxiedTcp> tcp;
    } cases[] = {
        {"v1 TCP4", "PROXY TCP4 203.0.113.7 192.0.2.1 56324 443\r\n", Status::done,
         tcp("203.0.113.7", 56324, "192.0.2.1", 443)},
        {"v1 TCP6", "PROXY TCP6 2001:db8::1 ::ffff:192.0.2.1 0 65535\r\n", Status::done,
         tcp("2001:db8::1", 0, "::ffff:192.0.2.1", 65535)},
        {"v1 UNKNOWN", "PROXY UNKNOWN\r\n", Status::done, std::nullopt},
        {"v1 UNKNOWN with addresses", "PROXY UNKNOWN ffff::1 ffff::2 1 2\r\n", Status::done, std::nullopt},
        {"v1 longest line", "PROXY UNKNOWN " + std::string(91, 'f') + "\r\n", Status::done, std::nullopt},
        {"v1 line too long", "PROXY UNKNOWN " + std::string(92, 'f') + "\r\n", Status::bad, std::nullopt},
        {"v1 heading zero in address", "PROXY TCP4 203.0.113.07 192.0.2.1 1 2\r\n", Status::bad, std::nullopt},
        {"v1 heading zero in port", "PROXY TCP4 203.0.113.7 192.0.2.1 0443 2\r\n", Status::bad, std::nullopt},
        {"v1 port too big", "PROXY TCP4 203.0.113.7 192.0.2.1 65536 2\r\n", Status::bad, std::nullopt},
        {"v1 two spaces", "PROXY TCP4  203.0.113.7 192.0.2.1 1 2\r\n", Status::bad, std::nullopt},
        {"v1 IPv6 under TCP4", "PROXY TCP4 2001:db8::1 2001:db8::2 1 2\r\n", Status::bad, std::nullopt},
        {"v1 scoped IPv6", "PROXY TCP6 fe80::1%eth0 fe80::2 1 2\r\n", Status::bad, std::nullopt},
        {"v1 word too many", "PROXY TCP4 203.0.113.7 192.0.2.1 1 2 3\r\n", Status::bad, std::nullopt},
        {"v1 unknown protocol", "PROXY TCP5 203.0.113.7 192.0.2.1 1 2\r\n", Status::bad, std::nullopt},
        {"v1 LF alone", "PROXY TCP4 203.0.113.7 192.0.2.1 1 2\n", Status::bad, std::nullopt},
        {"v1 CR alone", "PROXY TCP4 203.0.113.7 192.0.2.1 1 2\rX", Status::bad, std::nullopt},
        {"v1 empty", "PROXY \r\n", Status::bad, std::nullopt},
        {"v2 TCP4", v2(0x21, 0x11, v4_block), Status::done, tcp("203.0.113.7", 56308, "192.0.2.1", 443)},
        {"v2 TCP6", write_proxy_header_v2({tcp("2001:db8::7", 1, "2001:db8::1", 443)}), Status::done,
         tcp("2001:db8::7", 1, "2001:db8::1", 443)},
        {"v2 TCP4 with TLVs", v2(0x21, 0x11, v4_block + std::string("\x04\x00\x04pad!\x05\x00\x01u", 11)), Status::done,
         tcp("203.0.113.7", 56308, "192.0.2.1", 443)},
        {"v2 LOCAL", v2(0x20, 0x00, ""), Status::done, std::nullopt},
        {"v2 LOCAL skips its block", v2(0x20, 0x11, v4_block), Status::done, std::nullopt},
        {"v2 LOCAL ignores the family", v2(0x20, 0xFF, ""), Status::done, std::nullopt},
        {"v2 UNSPEC", v2(0x21, 0x00, ""), Status::done, std::nullopt},
        {"v2 UDP4 falls back to the connection", v2(0x21, 0x12, v4_block), Status::done, std::nullopt},
        {"v2 UNIX stream", v2(0x21, 0x31, std::string(216, 'u')), Status::done, std::nullopt},
        {"v2 version 1", v2(0x11, 0x11, v4_block), Status::bad, std::nullopt},
        {"v2 unknown command", v2(0x22, 0x11, v4_block), Status::bad, std::nullopt},
        {"v2 unknown family", v2(0x21, 0x41, v4_block), Status::bad, std::nullopt},
        {"v2 unknown transport", v2(0x21, 0x13, v4_block), Status::bad, std::nullopt},
        {"v2 TCP4 block too short", v2(0x21, 0x11, v4_block.substr(0, 8)), Status::bad, std::nullopt},
        {"v2 TCP6 block too short", v2(0x21, 0x21, std::string(35, '\0')), Status::bad, std::nullopt},
        {"v2 longer than the bound", v2(0x21, 0x11, v4_block + std::string(MAX_PROXY_HEADER, '\0')), Status::bad,
         std::nullopt},
        {"v2 bad signature", std::string("\r\n\r\n\0\r\nQUIX\n", 12) + v2(0x21, 0x11, v4_block).substr(12), Status::bad,
         std::nullopt},
        {"TLS without a header", TLS_START, Status::bad, std::nullopt},
        {"HTTP", "GET / HTTP/1.1\r\n", Status::bad, std::nullopt},
    };
    // Every case is parsed with TLS bytes after it. Only the header's own bytes may be consumed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProxyParse r = parse(c.header + TLS_START);
        ASSERT_EQ(r.status, c.status);
        // Bad cases stop at the status. Length, prefix and round-trip checks apply only to headers
        // that were read.
        if (c.status != Status::done) continue;
        // The length must equal the header alone. The trailing TLS_START bytes stay for the TLS
        // layer.
        EXPECT_EQ(r.length, c.header.size());
        EXPECT_EQ(r.header.tcp, c.tcp);
        // However the header is cut into segments, each beginning asks for more, never fails.
        for (std::size_t n = 0; n < c.header.size(); ++n)
            ASSERT_EQ(parse(c.header.substr(0, n)).status, Status::need_more) << n;
        // The same header in version 2 reads back the same.
        const std::string again = write_proxy_header_v2(r.header);
        // The writer always emits version 2, so a version 1 header read here comes back in version
        // 2 form. The parsed result must still compare equal.
        const ProxyParse back = parse(again);
        ASSERT_EQ(back.status, Status::done);
        EXPECT_EQ(back.length, again.size());
        // Equality covers the whole header value, so anything the writer fails to encode shows up
        // here.
        EXPECT_EQ(back.header, r.header);
    }
}

// Without addresses a header says either that the proxy speaks for itself (LOCAL) or that it
// carries a client it cannot name: the server counts the two under different keys.
TEST(ProxyHeader, TheProxyItselfIsToldApartFromAClientItCannotName) {
    const struct {
        const char* name;
        std::string header;
        bool unnamed;
    } cases[] = {
        {"v2 LOCAL", v2(0x20, 0x00, ""), false},
        {"v2 LOCAL whatever its family", v2(0x20, 0x11, std::string(12, '\0')), false},
        {"v1 UNKNOWN", "PROXY UNKNOWN\r\n", true},
        {"v2 PROXY, unspecified family", v2(0x21, 0x00, ""), true},
        {"v2 PROXY over UDP", v2(0x21, 0x12, std::string(12, '\0')), true},
        {"v2 PROXY over UNIX", v2(0x21, 0x31, std::string(216, '\0')), true},
    };
    // Every case parses to done without TCP addresses. Only the unnamed flag tells them apart.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProxyParse r = parse(c.header);
        ASSERT_EQ(r.status, Status::done);
        EXPECT_FALSE(r.header.tcp);
        EXPECT_EQ(r.header.unnamed, c.unnamed);
        // The round trip must keep the unnamed flag, so the version 2 writer has to keep LOCAL
        // apart from an unnamed client.
        EXPECT_EQ(parse(write_proxy_header_v2(r.header)).header, r.header);
    }
    // A named client is never unnamed.
    EXPECT_FALSE(parse("PROXY TCP4 203.0.113.7 192.0.2.1 1 2\r\n").header.unnamed);
}

TEST(ProxyHeader, AWaitIsBoundedBySize) {
    // A version 1 line is refused as soon as its CRLF can no longer end within 107 bytes.
    EXPECT_EQ(parse("PROXY UNKNOWN " + std::string(91, 'x')).status, Status::need_more);
    // 14 + 92 makes 106 bytes with no CR yet. The CRLF could end no earlier than byte 108, past
    // 107, so it is refused at once.
    EXPECT_EQ(parse("PROXY UNKNOWN " + std::string(92, 'x')).status, Status::bad);
    // 105 bytes plus CR makes 106, and an LF at byte 107 would still fit.
    EXPECT_EQ(parse("PROXY UNKNOWN " + std::string(91, 'x') + "\r").status, Status::need_more);
    // A version 2 length over the bound is refused from the fixed part alone.
    EXPECT_EQ(parse(v2(0x21, 0x11, std::string(2000, '\0')).substr(0, 16)).status, Status::bad);
    // The 16 fixed bytes plus a block of MAX_PROXY_HEADER - 16 bytes make a header of exactly the
    // bound. It is accepted, so the bound is inclusive. The earlier "longer than the bound" case
    // adds 16 + 12 + MAX_PROXY_HEADER bytes and is refused.
    const std::string fits = v2(0x21, 0x11, std::string(MAX_PROXY_HEADER - 16, '\0'));
    EXPECT_EQ(parse(fits).status, Status::done);
    EXPECT_EQ(parse(fits).length, MAX_PROXY_HEADER);
}

TEST(TrustedProxies, AddressesAndNetworks) {
    const struct {
        const char* list;
        const char* address;
        bool trusted;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false},
        {"127.0.0.1", "::ffff:127.0.0.1", true},  // a dual-stack listener's view of it
        {"127.0.0.1", "::1", false},
        {"10.0.0.0/8,::1", "10.200.3.4", true},
        {"10.0.0.0/8,::1", "11.0.0.1", false},
        {"10.0.0.0/8,::1", "::1", true},
        {"10.1.2.3/8", "10.9.9.9", true},  // host bits past the prefix do not matter
        {"192.168.1.128/25", "192.168.1.200", true},
        {"192.168.1.128/25", "192.168.1.127", false},
        {"2001:db8::/32", "2001:db8:ffff::1", true},
        {"2001:db8::/32", "2001:db9::1", false},
        {"::ffff:10.0.0.0/104", "10.1.1.1", true},
        {"0.0.0.0/0", "198.51.100.1", true},
        {"0.0.0.0/0", "2001:db8::1", false},
    };
    // Each list must parse. Then the address is checked against it.
    for (const auto& c : cases) {
        const auto t = TrustedProxies::parse(c.list);
        ASSERT_TRUE(t) << c.list;
        EXPECT_EQ(t->contains(ip::make_address(c.address)), c.trusted) << c.list << " " << c.address;
    }
    // These are refused: an empty list or entry, a trailing comma, a prefix past 32 or 128 bits, a
    // missing, non-numeric or negative prefix, host names, scoped addresses, and spaces around an
    // entry.
    for (const char* bad : {"", ",", "127.0.0.1,", "127.0.0.1/33", "::1/129", "127.0.0.1/", "127.0.0.1/x",
                            "127.0.0.1/-1", "localhost", "fe80::1%eth0", " 127.0.0.1", "127.0.0.1 ,::1"}) {
        EXPECT_FALSE(TrustedProxies::parse(bad)) << bad;
    }
}

}  // namespace
