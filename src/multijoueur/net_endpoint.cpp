#include "multijoueur/net_endpoint.hpp"

#include <arpa/inet.h>

#include <cstdint>
#include <stdexcept>

namespace korvel {

Endpoint parse_url(const std::string& url) {
    const std::string scheme = "wss://";
    // rfind from position 0 is a prefix test, so only an address that begins with the scheme
    // passes.
    if (url.rfind(scheme, 0) != 0) throw std::runtime_error("adresse non prise en charge: " + url);
    std::string rest = url.substr(scheme.size());
    if (auto slash = rest.find('/'); slash != std::string::npos) rest.resize(slash);
    Endpoint ep;
    ep.port = "443";
    if (!rest.empty() && rest.front() == '[') {
        auto close = rest.find(']');
        if (close == std::string::npos) throw std::runtime_error("adresse invalide: " + url);
        ep.host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') throw std::runtime_error("adresse invalide: " + url);
            // "[::1]:9000" gives host "::1" and port "9000"; "[::1]" alone keeps 443.
            ep.port = rest.substr(close + 2);
        }
    } else if (auto colon = rest.rfind(':'); colon != std::string::npos) {
        // The last colon splits, so "h:1:2" gives host "h:1" and port "2".
        ep.host = rest.substr(0, colon);
        ep.port = rest.substr(colon + 1);
    } else {
        ep.host = rest;
    }
    // The length check runs before stoul, so stoul never sees more than five digits; "65536" still
    // fails the range test.
    if (ep.host.empty() || ep.port.empty() || ep.port.size() > 5 ||
        ep.port.find_first_not_of("0123456789") != std::string::npos || std::stoul(ep.port) > 65535)
        throw std::runtime_error("adresse invalide: " + url);
    unsigned char buf[16];
    // buf only receives inet_pton's output, which is never read.
    const bool v6 = inet_pton(AF_INET6, ep.host.c_str(), buf) == 1;
    ep.is_ip = v6 || inet_pton(AF_INET, ep.host.c_str(), buf) == 1;
    const std::string shown = v6 ? "[" + ep.host + "]" : ep.host;
    ep.host_header = ep.port == "443" ? shown : shown + ":" + ep.port;
    return ep;
}

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        char32_t cp = 0;
        if (c < 0x80) { ++i; continue; }
        // C0 and C1 could only start overlong two-byte forms, and F5 and above exceed U+10FFFF, so
        // the final else rejects them.
        if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1Fu; }
        else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0Fu; }
        else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07u; }
        else return false;
        // A sequence cut short by the end of the string fails here.
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0u) != 0x80u) return false;
            cp = (cp << 6) | (cc & 0x3Fu);
        }
        // This rejects overlong three- and four-byte forms (E0 80 80 decodes to 0), values past
        // U+10FFFF and UTF-16 surrogates.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

}  // namespace korvel
