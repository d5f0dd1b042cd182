/*
 * Decodes UTF-8 one code point at a time. decode is the only place where byte ranges are checked.
 * step, valid, count and without_last are walks built on it: each one advances by the decoded
 * length, or by one byte past a byte that starts no sequence.
 */
#include "protocol/utf8.hpp"

namespace korvel::utf8 {

CodePoint decode(std::string_view s, std::size_t i) noexcept {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    // Every ASCII byte is its own one-byte code point.
    if (b0 < 0x80) return {b0, 1};
    std::size_t len = 0;
    char32_t cp = 0;
    // The second byte's range excludes overlong forms, surrogates and values past U+10FFFF.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0Fu;
        // For example, ED A0 80 would decode to the surrogate U+D800, so the 0x9F cap refuses it
        // at the second byte.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07u;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // C0, C1, F5 to FF and a lone continuation byte (80 to BF) start no sequence.
        return {};
    }
    // This check comes before any continuation byte is read, so a sequence cut off at the end of
    // `s` reads as ill-formed instead of past the end.
    if (len > s.size() - i) return {};
    for (std::size_t k = 1; k < len; ++k) {
        const unsigned char b = byte(i + k);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return {};
        cp = (cp << 6) | (b & 0x3Fu);
    }
    return {cp, len};
}

std::size_t step(std::string_view s, std::size_t i) noexcept {
    const std::size_t len = decode(s, i).length;
    return len == 0 ? 1 : len;
}

bool valid(std::string_view s) noexcept {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = decode(s, i).length;
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::size_t count(std::string_view s) noexcept {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); i += step(s, i)) ++n;
    return n;
}

std::size_t without_last(std::string_view s) noexcept {
    std::size_t last = 0;
    // `last` ends as the start of the final step; for "aé" (61 C3 A9) it is 1.
    for (std::size_t i = 0; i < s.size(); i += step(s, i)) last = i;
    return last;
}

}  // namespace korvel::utf8
