#include "protocol/json_canon.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "protocol/json_text.hpp"
#include "protocol/messages.hpp"
#include "protocol/utf8.hpp"

namespace korvel::protocol {
namespace {

constexpr std::string_view RELAY_PREFIX = R"({"type": "relay", "payload": )";
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Bytes that stand for themselves inside a string in our text form.
constexpr bool plain(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads JSON from `p_` on, appending our text form of what it reads to `out_`.
class Reader {
public:
    Reader(std::string_view text, std::string& out) : p_(text.data()), end_(text.data() + text.size()), out_(out) {}

    void skip_space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }
    // What follows the value. The tree reader takes a NUL byte for the end of the text, but
    // counts the nesting of what follows it too: such a text is left to it.
    Canon rest() const {
        if (p_ == end_) return Canon::ok;
        return *p_ == '\0' ? Canon::unsure : Canon::invalid;
    }
    // Takes `c` if it comes next.
    bool take(char c) {
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }
    bool next_is(char c) const { return p_ != end_ && *p_ == c; }

    Canon value(int depth) {
        if (p_ == end_) return Canon::invalid;
        switch (*p_) {
            case '{': return object(depth + 1);
            case '[': return array(depth + 1);
            case '"': return string();
            case 't': return literal("true");
            case 'f': return literal("false");
            case 'n': return literal("null");
            default: return number();
        }
    }

    Canon string() {
        ++p_;  // the opening quote
        out_ += '"';
        for (;;) {
            const char* run = p_;
            while (p_ != end_ && plain(static_cast<unsigned char>(*p_))) ++p_;
            out_.append(run, static_cast<std::size_t>(p_ - run));
            if (p_ == end_) return Canon::invalid;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                out_ += '"';
                return Canon::ok;
            }
            if (c == '\\') {
                if (!escape()) return Canon::invalid;
            } else if (c < 0x20) {
                return Canon::invalid;
            } else if (c < 0x80) {
                append_char(out_, c);  // DEL
                ++p_;
            } else {
                const std::string_view rest(p_, static_cast<std::size_t>(end_ - p_));
                const utf8::CodePoint cp = utf8::decode(rest, 0);
                if (cp.length == 0) return Canon::invalid;
                append_char(out_, cp.value);
                p_ += cp.length;
            }
        }
    }

private:
    bool escape() {
        ++p_;  // the backslash
        if (p_ == end_) return false;
        const char c = *p_++;
        switch (c) {
            case '"':
            case '\\':
            case '/': append_char(out_, static_cast<unsigned char>(c)); return true;
            case 'b': append_char(out_, '\b'); return true;
            case 'f': append_char(out_, '\f'); return true;
            case 'n': append_char(out_, '\n'); return true;
            case 'r': append_char(out_, '\r'); return true;
            case 't': append_char(out_, '\t'); return true;
            case 'u': break;
            default: return false;
        }
        int unit = unit16();
        if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
        char32_t cp = static_cast<char32_t>(unit);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate stands only before a low one, in an escape of its own.
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            const int low = unit16();
            if (low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<char32_t>(low - 0xDC00);
        }
        append_char(out_, cp);
        return true;
    }

    // The four hexadecimal digits of a \u escape, or -1.
    int unit16() {
        if (end_ - p_ < 4) return -1;
        int unit = 0;
        for (int k = 0; k < 4; ++k) {
            const int d = hex_digit(*p_++);
            if (d < 0) return -1;
            unit = unit * 16 + d;
        }
        return unit;
    }

    Canon literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
            return Canon::invalid;
        }
        p_ += word.size();
        out_ += word;
        return Canon::ok;
    }

    bool digits() {
        const char* first = p_;
        while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        return p_ != first;
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, valued as the tree reader values it: a
    // whole number that fits 64 bits (signed when negative) stays one, anything else is a
    // double, refused when it does not fit one.
    Canon number() {
        const char* first = p_;
        take('-');
        if (take('0')) {
            // a leading zero stands alone
        } else if (p_ == end_ || *p_ < '1' || *p_ > '9' || !digits()) {
            return Canon::invalid;
        }
        bool whole = true;
        if (take('.')) {
            if (!digits()) return Canon::invalid;
            whole = false;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (!take('+')) take('-');
            if (!digits()) return Canon::invalid;
            whole = false;
        }
        const std::string_view text(first, static_cast<std::size_t>(p_ - first));
        if (whole) {
            std::from_chars_result r{};
            if (*first == '-') {
                std::int64_t v = 0;
                r = std::from_chars(text.data(), text.data() + text.size(), v);
                if (r.ec == std::errc() && v == 0) {
                    out_ += '0';  // "-0" is the whole number 0
                    return Canon::ok;
                }
            } else {
                std::uint64_t v = 0;
                r = std::from_chars(text.data(), text.data() + text.size(), v);
            }
            if (r.ec == std::errc()) {
                out_ += text;  // the grammar leaves a whole number only one way to be written
                return Canon::ok;
            }
        }
        double v = 0;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec == std::errc::result_out_of_range) {
            // Overflow (refused below) or underflow (a subnormal or zero, as strtod reads it).
            v = std::strtod(std::string(text).c_str(), nullptr);
        } else if (r.ec != std::errc()) {
            return Canon::invalid;
        }
        if (!std::isfinite(v)) return Canon::invalid;
        append_double(out_, v);
        return Canon::ok;
    }

    Canon object(int depth) {
        if (depth > MAX_NESTING) return Canon::invalid;
        ++p_;
        out_ += '{';
        skip_space();
        if (take('}')) {
            out_ += '}';
            return Canon::ok;
        }
        // Where each key was written, to find a repeated one.
        std::array<std::pair<std::size_t, std::size_t>, MAX_TRACKED_KEYS> keys{};
        std::size_t nkeys = 0;
        for (;;) {
            if (!next_is('"')) return Canon::invalid;
            const std::size_t at = out_.size();
            if (const Canon k = string(); k != Canon::ok) return k;
            const std::string_view key(out_.data() + at, out_.size() - at);
            if (nkeys == keys.size()) return Canon::unsure;
            for (std::size_t i = 0; i < nkeys; ++i) {
                if (key == std::string_view(out_.data() + keys[i].first, keys[i].second)) return Canon::unsure;
            }
            keys[nkeys++] = {at, key.size()};
            skip_space();
            if (!take(':')) return Canon::invalid;
            out_ += ": ";
            skip_space();
            if (const Canon v = value(depth); v != Canon::ok) return v;
            skip_space();
            if (take('}')) {
                out_ += '}';
                return Canon::ok;
            }
            if (!take(',')) return Canon::invalid;
            out_ += ", ";
            skip_space();
        }
    }

    Canon array(int depth) {
        if (depth > MAX_NESTING) return Canon::invalid;
        ++p_;
        out_ += '[';
        skip_space();
        if (take(']')) {
            out_ += ']';
            return Canon::ok;
        }
        for (;;) {
            if (const Canon v = value(depth); v != Canon::ok) return v;
            skip_space();
            if (take(']')) {
                out_ += ']';
                return Canon::ok;
            }
            if (!take(',')) return Canon::invalid;
            out_ += ", ";
            skip_space();
        }
    }

    const char* p_;
    const char* end_;
    std::string& out_;
};

RelayRead relay_read(Canon c) { return c == Canon::invalid ? RelayRead::invalid : RelayRead::other; }

}  // namespace

Canon append_canonical(std::string& out, std::string_view text, int depth) {
    if (text.starts_with(BYTE_ORDER_MARK)) return Canon::unsure;
    Reader in(text, out);
    in.skip_space();
    if (const Canon c = in.value(depth); c != Canon::ok) return c;
    in.skip_space();
    return in.rest();
}

RelayRead read_relay(std::string_view text, std::string& out) {
    // The message is written as it is read: the prefix, then the payload's text; every other
    // member is checked by writing it after that and taking it back.
    out.assign(RELAY_PREFIX);
    Reader in(text, out);
    in.skip_space();
    if (!in.take('{')) return RelayRead::other;  // not an object (or a byte-order mark first)
    enum class Type { absent, relay, other, not_text } type = Type::absent;
    std::size_t kept = out.size();  // the end of the payload's text so far
    bool payload = false;
    in.skip_space();
    if (!in.next_is('}')) {
        for (;;) {
            if (!in.next_is('"')) return RelayRead::invalid;
            if (const Canon k = in.string(); k != Canon::ok) return relay_read(k);
            const std::string_view key(out.data() + kept, out.size() - kept);
            const bool is_payload = key == R"("payload")";
            const bool is_type = key == R"("type")";
            in.skip_space();
            if (!in.take(':')) return RelayRead::invalid;
            in.skip_space();
            // A repeated member counts for its last value, as in the tree reader.
            out.resize(is_payload ? RELAY_PREFIX.size() : kept);
            if (const Canon v = in.value(1); v != Canon::ok) return relay_read(v);
            if (is_payload) {
                payload = true;
                kept = out.size();
            } else {
                if (is_type) {
                    const std::string_view t(out.data() + kept, out.size() - kept);
                    type = t == R"("relay")" ? Type::relay : t.front() == '"' ? Type::other : Type::not_text;
                }
                out.resize(kept);
            }
            in.skip_space();
            if (in.next_is('}')) break;
            if (!in.take(',')) return RelayRead::invalid;
            in.skip_space();
        }
    }
    in.take('}');
    in.skip_space();
    if (const Canon end = in.rest(); end != Canon::ok) return relay_read(end);
    if (type == Type::absent || type == Type::not_text) return RelayRead::invalid;
    if (type == Type::other) return RelayRead::other;
    if (!payload) out += "null";
    out += '}';
    return RelayRead::relay;
}

std::string_view relayed_payload(std::string_view relayed) {
    if (!relayed.starts_with(RELAY_PREFIX) || !relayed.ends_with('}') || relayed.size() <= RELAY_PREFIX.size() + 1)
        return {};
    return relayed.substr(RELAY_PREFIX.size(), relayed.size() - RELAY_PREFIX.size() - 1);
}

bool write_relayed(std::string_view payload, std::string& out) {
    out.assign(RELAY_PREFIX);
    switch (append_canonical(out, payload, 1)) {
        case Canon::ok: out += '}'; return true;
        case Canon::invalid: return false;
        case Canon::unsure: break;
    }
    const auto value = parse_json(payload, MAX_NESTING - 1);
    if (!value) return false;
    out.assign(to_text(make_relayed(*value)));
    return true;
}

}  // namespace korvel::protocol
