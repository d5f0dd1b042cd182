/*
 * Reads and writes the one-line messages that instances exchange over Redis. The KINDS table ties
 * each kind to its word and its field count, and both directions go through it: Line writes the
 * word and then each field after a single space, while read_channel_message splits the first line,
 * looks the word up, requires exactly that many fields and parses them into a struct whose views
 * point into the input text. Only a relay may carry a line break, with its payload after it.
 */
#include "rooms/core/channel.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace korvel::rooms {

namespace {

enum class Kind { join, joined, refused, relay, left };

struct KindName {
    Kind kind;
    std::string_view word;
    std::size_t fields;  // the word included
};

// Every Kind needs an entry here: word_of dereferences what find_if returns without checking it.
constexpr std::array<KindName, 5> KINDS = {{
    {Kind::join, "join", 4},
    {Kind::joined, "joined", 5},
    {Kind::refused, "refused", 4},
    {Kind::relay, "relay", 4},
    {Kind::left, "left", 4},
}};

// Must equal the largest field count in KINDS (joined, 5), or split would cut valid lines short.
constexpr std::size_t MOST_FIELDS = 5;

const KindName* kind_of(std::string_view word) {
    const auto it = std::find_if(KINDS.begin(), KINDS.end(), [&](const KindName& k) { return k.word == word; });
    return it == KINDS.end() ? nullptr : &*it;
}

std::string_view word_of(Kind kind) {
    return std::find_if(KINDS.begin(), KINDS.end(), [&](const KindName& k) { return k.kind == kind; })->word;
}

// The fields of the first line; `count` is how many there were, or MOST_FIELDS + 1 when more.
struct Fields {
    std::array<std::string_view, MOST_FIELDS> f{};
    std::size_t count = 0;
};

// "join ab 7 CODE" gives count 4. A sixth field stops the loop at the cap and makes count 6, which
// matches no kind, so f is never indexed past its end. Empty fields from doubled spaces are kept
// and refused later by the field checks.
Fields split(std::string_view line) {
    Fields r;
    for (;;) {
        if (r.count == MOST_FIELDS) {
            ++r.count;  // more than any kind has
            break;
        }
        const auto sp = line.find(' ');
        r.f[r.count++] = line.substr(0, sp);
        if (sp == std::string_view::npos) break;
        line = line.substr(sp + 1);
    }
    return r;
}

// Plain decimal as the writer writes it: no sign, no leading zero.
bool read_id(std::string_view s, SessionId& out) {
    // "0" is accepted and "007" is refused; from_chars refuses a sign, and a value beyond
    // SessionId's range gives an error code.
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

// The writers: the word, then each field after one space.
class Line {
public:
    explicit Line(Kind kind) { text_.append(word_of(kind)); }
    Line& add(std::string_view field) {
        text_.push_back(' ');
        text_.append(field);
        return *this;
    }
    Line& add(SessionId id) {
        // A 64-bit value has at most 20 decimal digits, so 24 characters leave room and the error
        // code is not checked.
        std::array<char, 24> digits{};
        const auto [end, ec] = std::to_chars(digits.begin(), digits.end(), id);
        return add(std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data())));
    }
    std::string take() { return std::move(text_); }

private:
    std::string text_;
};

}  // namespace

bool is_instance_id(std::string_view id) {
    // Upper-case hex is refused, so ids compare equal only when written the same way.
    return !id.empty() && id.size() <= MAX_INSTANCE_ID &&
           std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<ChannelMessage> read_channel_message(std::string_view text) {
    const auto nl = text.find('\n');
    // With no line break, npos makes substr take the whole text as the line.
    const Fields line = split(text.substr(0, nl));
    const KindName* kind = line.count > 0 ? kind_of(line.f[0]) : nullptr;
    // Every kind has at least four fields, so f[1] exists once the count matches.
    if (kind == nullptr || line.count != kind->fields || !is_instance_id(line.f[1])) return std::nullopt;
    // Only a relay has something after its line.
    if ((nl != std::string_view::npos) != (kind->kind == Kind::relay)) return std::nullopt;
    const auto& f = line.f;
    switch (kind->kind) {
        case Kind::join: {
            ChannelJoin m{f[1], 0, f[3]};
            if (!read_id(f[2], m.from) || !is_room_code(m.code)) return std::nullopt;
            return m;
        }
        case Kind::joined: {
            ChannelJoined m{f[1], 0, 0, f[4]};
            if (!read_id(f[2], m.from) || !read_id(f[3], m.to) || !is_room_code(m.code)) return std::nullopt;
            return m;
        }
        case Kind::refused: {
            ChannelRefused m{f[1], 0, f[3]};
            if (!read_id(f[2], m.to) || !is_room_code(m.code)) return std::nullopt;
            return m;
        }
        case Kind::relay: {
            // The payload is everything after the first line break and may itself contain line
            // breaks, or be empty.
            ChannelRelay m{f[1], 0, 0, text.substr(nl + 1)};
            if (!read_id(f[2], m.from) || !read_id(f[3], m.to) || m.payload.size() > MAX_RELAY_PAYLOAD_BYTES)
                return std::nullopt;
            return m;
        }
        case Kind::left: {
            ChannelLeft m{f[1], 0, 0};
            if (!read_id(f[2], m.from) || !read_id(f[3], m.to)) return std::nullopt;
            return m;
        }
    }
    return std::nullopt;
}

std::string write_channel_message(const ChannelJoin& m) {
    // The field order here must match the indexes the reader uses for each kind.
    return Line(Kind::join).add(m.instance).add(m.from).add(m.code).take();
}

std::string write_channel_message(const ChannelJoined& m) {
    return Line(Kind::joined).add(m.instance).add(m.from).add(m.to).add(m.code).take();
}

std::string write_channel_message(const ChannelRefused& m) {
    return Line(Kind::refused).add(m.instance).add(m.to).add(m.code).take();
}

std::string write_channel_message(const ChannelRelay& m) {
    std::string text = Line(Kind::relay).add(m.instance).add(m.from).add(m.to).take();
    // Sized for the line, its break and the payload, so the append does not reallocate.
    text.reserve(text.size() + 1 + m.payload.size());
    text.push_back('\n');
    text.append(m.payload);
    return text;
}

std::string write_channel_message(const ChannelLeft& m) {
    return Line(Kind::left).add(m.instance).add(m.from).add(m.to).take();
}

}  // namespace korvel::rooms
