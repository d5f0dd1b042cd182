// The relay's one-pass reader against the tree reader, on chosen cases and on many random
// texts, well-formed and broken.
#include "protocol/json_canon.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "protocol/messages.hpp"
#include "support/relay_oracle.hpp"

namespace {

namespace p = korvel::protocol;
using korvel::test::relay_disagreement;
using namespace std::string_literals;

// Writes depth opening brackets and then as many closing ones, so nested(3) gives "[[[]]]". Inside
// the payload the outer object adds one level, which makes nested(31) 32 levels deep in all.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Each case is checked twice: once against its expected output through read_request_text, and once
// through relay_disagreement against the tree reader.
TEST(RelayReader, WritesWhatThePeerReceives) {
    const struct {
        std::string in;
        std::string out;  // empty: refused (bad request)
    } cases[] = {
        // The game's own relay and the bench's come out byte for byte.
        {R"({"type": "relay", "payload": {"kind": "pos", "x": 1000, "y": 1900}})",
         R"({"type": "relay", "payload": {"kind": "pos", "x": 1000, "y": 1900}})"},
        {R"({"type": "relay", "payload": {"kind": "pos", "x": 7, "y": 0, "t": 1765800000123456}})",
         R"({"type": "relay", "payload": {"kind": "pos", "x": 7, "y": 0, "t": 1765800000123456}})"},
        // Other spacing, members in another order or repeated, other fields dropped.
        {" {\"payload\":{\"x\":1,\"y\":[1,2,{}]},\n\"type\":\"relay\",\"junk\":[null,true]}\t",
         R"({"type": "relay", "payload": {"x": 1, "y": [1, 2, {}]}})"},
        {R"({"type": "relay"})", R"({"type": "relay", "payload": null})"},
        {R"({"type": "relay", "payload": 1, "payload": [false]})", R"({"type": "relay", "payload": [false]})"},
        {R"({"type": "create", "type": "relay", "payload": ""})", R"({"type": "relay", "payload": ""})"},
        {R"({"\u0074ype": "rel\u0061y", "payload": 2})", R"({"type": "relay", "payload": 2})"},
        // Text: escapes written as json.dumps writes them.
        {R"({"type": "relay", "payload": "\u00E9\/\u0041\ud83d\ude00\u001f\t"})",
         R"({"type": "relay", "payload": "\u00e9/A\ud83d\ude00\u001f\t"})"},
        {"{\"type\": \"relay\", \"payload\": \"\xC3\xA9\x7F\"}", R"({"type": "relay", "payload": "\u00e9\u007f"})"},
        // Numbers: whole numbers kept, the rest as python's float repr.
        {R"({"type": "relay", "payload": [-0, 9e15, 1E2, 1.50, -0.0, 1e-400, 18446744073709551616]})",
         R"({"type": "relay", "payload": [0, 9000000000000000.0, 100.0, 1.5, -0.0, 0.0, 1.8446744073709552e+19]})"},
        {R"({"type": "relay", "payload": [9223372036854775807, -9223372036854775808, -9223372036854775809]})",
         R"({"type": "relay", "payload": [9223372036854775807, -9223372036854775808, -9.223372036854776e+18]})"},
        // Refused as the tree refuses them.
        {R"({"type": "relay", "payload": 1e400})", ""},
        {R"({"type": "relay", "payload": 01})", ""},
        {R"({"type": "relay", "payload": "\ud800"})", ""},
        {R"({"type": "relay", "payload": "\udc00\ud800"})", ""},
        {"{\"type\": \"relay\", \"payload\": \"\xED\xA0\x80\"}", ""},
        {"{\"type\": \"relay\", \"payload\": \"a\tb\"}", ""},
        {R"({"type": "relay", "payload": [1,]})", ""},
        {R"({"type": "relay", "payload": {}} x)", ""},
        {R"({"type": 1, "payload": {}})", ""},
        {R"({"payload": {}})", ""},
        {R"({"type": "relay", "payload": )" + nested(31) + "}", R"({"type": "relay", "payload": )" + nested(31) + "}"},
        {R"({"type": "relay", "payload": )" + nested(32) + "}", ""},
        {R"({"type": "relay", "payload": )" + nested(100'000) + "}", ""},
    };
    for (const auto& c : cases) {
        std::string relayed;
        // relayed starts empty for every case and is compared only when the case expects
        // acceptance, so what it holds after a refusal is never checked.
        const p::Request r = p::read_request_text(c.in, relayed);
        if (c.out.empty()) {
            EXPECT_EQ(r.type, p::RequestType::invalid) << c.in;
        } else {
            EXPECT_EQ(r.type, p::RequestType::relay) << c.in;
            EXPECT_EQ(relayed, c.out) << c.in;
        }
        // An empty result means the two readers agree. Refused inputs are checked too, so both
        // readers must also refuse the same texts.
        EXPECT_EQ(relay_disagreement(c.in), "") << c.in;
    }
}

// read_relay must hand these inputs back as other, and the tree must still agree on them. The full
// request path must then still relay the input with repeated keys.
TEST(RelayReader, LeavesRareFormsToTheTreeAndDecidesTheRest) {
    std::string out;
    // Repeated keys inside the payload, too many keys to track, a byte-order mark, a NUL byte
    // after the message (the tree stops reading there but counts nesting past it): the tree's.
    const std::string many_keys = [] {
        std::string s = R"({"type": "relay", "payload": {)";
        // The loop runs while i <= MAX_TRACKED_KEYS, so the payload gets one key more than is
        // tracked; with a limit of 2 it would hold k0, k1 and k2. Only the first key is written
        // without a leading comma.
        for (std::size_t i = 0; i <= p::MAX_TRACKED_KEYS; ++i) s += (i ? ", \"k" : "\"k") + std::to_string(i) + "\": 0";
        return s + "}}";
    }();
    // The std::string literal keeps the bytes after the embedded NUL; a plain char array would end
    // at the \0 and drop the trailing brackets.
    for (const std::string& text :
         {R"({"type": "relay", "payload": {"x": 1, "y": 2, "x": 3}})"s, many_keys,
          "\xEF\xBB\xBF{\"type\": \"relay\", \"payload\": 1}"s, "{\"type\": \"relay\", \"payload\": 1}\0[[["s,
          R"({"type": "join", "code": "ABC"})"s}) {
        // A join message also comes back as other, since it is not a relay at all.
        EXPECT_EQ(p::read_relay(text, out), p::RelayRead::other) << text;
        EXPECT_EQ(relay_disagreement(text), "") << text;
    }
    std::string relayed;
    EXPECT_EQ(p::read_request_text(R"({"type": "relay", "payload": {"x": 1, "y": 2, "x": 3}})", relayed).type,
              p::RequestType::relay);
    // x keeps its first position but takes the last value, 3.
    EXPECT_EQ(relayed, R"({"type": "relay", "payload": {"x": 3, "y": 2}})");
    // A payload from another instance is checked as if inside a message.
    EXPECT_TRUE(p::write_relayed(nested(31), out));
    EXPECT_FALSE(p::write_relayed(nested(32), out));
    // Two values one after the other are refused, as trailing text after a message is.
    EXPECT_FALSE(p::write_relayed(R"({"x": 1} {"y": 2})", out));
    // The outer spaces are dropped and the member is rewritten with ": " spacing, as the expected
    // text shows.
    EXPECT_TRUE(p::write_relayed(R"( {"x" :1} )", out));
    EXPECT_EQ(out, R"({"type": "relay", "payload": {"x": 1}})");
}

// The payload taken back out of a relay, whichever writer made it, is what a peer's server
// wraps again to the same message; any other text gives nothing.
TEST(JsonCanon, RelayedPayloadRoundTrips) {
    // Each payload is already in the written form, so the text that comes back can be compared
    // byte for byte with it.
    for (const std::string& payload : {R"({"x": 1})"s, "null"s, R"("}")"s, "[1, [2]]"s, R"({"a": {"b": "\u00e9"}})"s}) {
        std::string from_client;
        // ASSERT stops here, because the loop below uses from_client.
        ASSERT_EQ(p::read_relay(R"({"type": "relay", "payload": )" + payload + "}", from_client), p::RelayRead::relay);
        std::string from_peer;
        ASSERT_TRUE(p::write_relayed(payload, from_peer));
        // Three writers are tried: the one-pass reader, write_relayed, and the tree route through
        // make_relayed and to_text. Each output must come back unchanged when its payload is taken
        // out and wrapped again.
        for (const std::string& relayed : {from_client, from_peer, p::to_text(p::make_relayed(p::Json::parse(payload)))}) {
            std::string again;
            ASSERT_TRUE(p::write_relayed(p::relayed_payload(relayed), again)) << relayed;
            EXPECT_EQ(again, relayed);
        }
    }
    // Other message types, a relay with no value, empty text and a lone brace all give an empty
    // view.
    for (const std::string_view other : {R"({"type": "start"})", R"({"type": "relay", "payload": })", "", "}"})
        EXPECT_EQ(p::relayed_payload(other), "") << other;
}

// Random JSON from a small grammar that favours the edges (escapes, surrogates, number forms,
// repeated keys, deep nesting, odd spacing), some of it then broken by a byte or two.
class RandomJson {
public:
    // A fixed seed makes every run produce the same texts.
    explicit RandomJson(unsigned seed) : rng_(seed) {}

    // One message in five is a bare value; the rest are objects with zero to four members. Three
    // in ten are then broken by one or two bytes, each overwritten or deleted with even odds.
    std::string message() {
        std::string s;
        space(s);
        if (chance(20)) {
            value(s, 0);
        } else {
            s += '{';
            const int n = pick(0, 4);
            for (int i = 0; i < n; ++i) {
                if (i) comma(s);
                space(s);
                // k runs from 0 to 5: 0 and 2 give the two spellings of type, 1 gives payload, and
                // 3 to 5 all give "x", so "x" is drawn half the time.
                const int k = pick(0, 5);
                s += k == 0 ? R"("type")" : k == 1 ? R"("payload")" : k == 2 ? R"("\u0074ype")" : R"("x")";
                space(s);
                s += ':';
                space(s);
                // Type members take a string: "relay" 80% of the time, the escaped spelling 10%,
                // "leave" 10%.
                if (k == 0 || k == 2)
                    s += chance(80) ? R"("relay")" : chance(50) ? R"("rel\u0061y")" : R"("leave")";
                else
                    value(s, 1);
            }
            space(s);
            s += '}';
        }
        space(s);
        // The !s.empty() guard keeps pick from receiving hi < lo. For example, a bare "0" whose
        // only byte is deleted leaves s empty, and a second break then stops here.
        for (int breaks = chance(30) ? pick(1, 2) : 0; breaks > 0 && !s.empty(); --breaks) {
            const auto at = static_cast<std::size_t>(pick(0, static_cast<int>(s.size()) - 1));
            // The replacement byte is drawn from this table; since char is one byte, sizeof bytes
            // - 1 is its last index.
            const char bytes[] = {'"', '\\', ',', ']', '}', '{', 'u', '0', '\x01', '\xC3', '\xFF', ' ', '\0'};
            if (chance(50))
                s[at] = bytes[pick(0, sizeof bytes - 1)];
            else
                s.erase(at, 1);
        }
        return s;
    }

private:
    // pick(0, 99) has 100 outcomes, so chance(20) is true for the 20 values 0 to 19.
    bool chance(int percent) { return pick(0, 99) < percent; }
    // Both bounds are inclusive. Every draw comes from the shared rng_, so the whole sequence
    // depends on the order of calls.
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    void space(std::string& s) {
        // Two of the six entries are empty, so a third of the draws add no space.
        static const char* const spaces[] = {"", "", "", " ", "\n\t", "\r "};
        s += spaces[pick(0, 5)];
    }
    void comma(std::string& s) { s += chance(70) ? ", " : ","; }

    void value(std::string& s, int depth) {
        // Past depth 34 only scalars are drawn (kinds 2 to 5), which ends the recursion. Kinds 4
        // and 5 both give words, so words come up twice as often as each other kind.
        const int kind = depth > 34 ? pick(2, 5) : pick(0, 5);
        if (kind == 0 || kind == 1) {
            const bool object = kind == 0;
            s += object ? '{' : '[';
            // Below depth 3 a container holds at most one element, so deep values grow as a single
            // chain instead of widening at every level.
            const int n = depth > 3 ? pick(0, 1) : pick(0, 4);
            for (int i = 0; i < n; ++i) {
                if (i) comma(s);
                space(s);
                if (object) {
                    static const char* const keys[] = {R"("kind")", R"("x")", R"("y")", R"("\u0078")", R"("é")"};
                    // Keys are drawn with replacement, so an object can repeat a key, either
                    // literally or through its escaped spelling.
                    s += keys[pick(0, 4)];
                    s += chance(80) ? ": " : ":";
                }
                value(s, depth + 1);
            }
            space(s);
            s += object ? '}' : ']';
        } else if (kind == 2) {
            static const char* const texts[] = {R"("pos")",
                                                R"("\u00E9\u00e9")",
                                                R"("\ud83d\ude00")",
                                                R"("\ud83d")",
                                                R"("\/\b\f\n\r\t\"\\")",
                                                "\"\xC3\xA9\xF0\x9F\x98\x80\"",
                                                "\"\x7F\x01\"",
                                                R"("\u0000\u001F\u007f\u0041")",
                                                R"("\x")",
                                                "\"\xE0\x80\x80\""};
            // The index range 0 to 9 matches the ten entries; some of the texts are malformed on
            // purpose.
            s += texts[pick(0, 9)];
        } else if (kind == 3) {
            static const char* const numbers[] = {"0",
                                                  "-0",
                                                  "1000",
                                                  "-17",
                                                  "9e15",
                                                  "1.5",
                                                  "1E+2",
                                                  "-0.0",
                                                  "1e400",
                                                  "1e-400",
                                                  "4.9e-324",
                                                  "18446744073709551615",
                                                  "18446744073709551616",
                                                  "-9223372036854775809",
                                                  "0.1",
                                                  "123.456e-7",
                                                  "01",
                                                  "1."};
            // The index range 0 to 17 matches the eighteen entries, which include forms the first
            // test refuses, such as 1e400 and 01.
            s += numbers[pick(0, 17)];
        } else {
            static const char* const words[] = {"true", "false", "null", "nul", "True"};
            s += words[pick(0, 4)];
        }
    }

    std::mt19937 rng_;
};

TEST(RelayReader, AgreesWithTheTreeOnRandomText) {
    // With the fixed seed, a failure repeats on every run, and the failing text is printed with
    // it.
    RandomJson gen(20261215);
    int decided = 0;
    constexpr int N = 20'000;
    for (int i = 0; i < N; ++i) {
        const std::string text = gen.message();
        ASSERT_EQ(relay_disagreement(text), "") << text;
        std::string out;
        // A text counts as decided when read_relay settles it itself, whether as a relay or a
        // refusal, instead of returning other.
        decided += p::read_relay(text, out) != p::RelayRead::other ? 1 : 0;
    }
    // Most of them the one-pass reader settles alone; the test would say little otherwise.
    EXPECT_GT(decided, N / 2);
}

}  // namespace
