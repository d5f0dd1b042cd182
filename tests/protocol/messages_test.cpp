// Reading received values of any kind into typed messages, on both sides.
#include "protocol/messages.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

namespace p = korvel::protocol;
using p::Json;
using p::MessageType;
using p::RequestType;

// Only the exact lowercase type names map to a MessageType; any other name, a non-string type, a
// missing type or a top-level value that is not an object gives other, never error, which is kept
// for text that does not parse. code is set only when it is a string.
TEST(ReadReceived, TypesAndFields) {
    const struct {
        const char* text;
        MessageType type;
        std::optional<std::string> code;
        // Compared through dump(), which is compact, so an absent player_id is expected as "null"
        // and an object as {"a":[1]}.
        const char* player_id;  // JSON text of the kept value
    } cases[] = {
        {R"({"type": "created", "code": "AB12CD", "player_id": 1})", MessageType::created, "AB12CD", "1"},
        {R"({"type": "joined", "code": "X", "player_id": {"a": [1]}})", MessageType::joined, "X", R"({"a":[1]})"},
        {R"({"type": "created", "code": 5, "player_id": "p"})", MessageType::created, std::nullopt, R"("p")"},
        {R"({"type": "created", "code": false})", MessageType::created, std::nullopt, "null"},
        {R"({"type": "peer_joined"})", MessageType::peer_joined, std::nullopt, "null"},
        {R"({"type": "start", "extra": [1, 2]})", MessageType::start, std::nullopt, "null"},
        {R"({"type": "peer_left"})", MessageType::peer_left, std::nullopt, "null"},
        {R"({"type": "net_closed"})", MessageType::net_closed, std::nullopt, "null"},
        {R"({"type": "net_error", "message": "x"})", MessageType::net_error, std::nullopt, "null"},
        {R"({"type": "error", "message": "nope"})", MessageType::error, std::nullopt, "null"},
        {R"({"type": "Created"})", MessageType::other, std::nullopt, "null"},
        {R"({"type": 1})", MessageType::other, std::nullopt, "null"},
        {R"({"type": null})", MessageType::other, std::nullopt, "null"},
        {R"({"code": "AB"})", MessageType::other, std::nullopt, "null"},
        {R"({})", MessageType::other, std::nullopt, "null"},
        {R"([{"type": "start"}])", MessageType::other, std::nullopt, "null"},
        {R"("start")", MessageType::other, std::nullopt, "null"},
        {"3", MessageType::other, std::nullopt, "null"},
        {"-2.5e300", MessageType::other, std::nullopt, "null"},
        {"true", MessageType::other, std::nullopt, "null"},
        {"null", MessageType::other, std::nullopt, "null"},
    };
    for (const auto& c : cases) {
        const auto r = p::read_received_text(c.text);
        EXPECT_EQ(r.type, c.type) << c.text;
        EXPECT_EQ(r.code, c.code) << c.text;
        EXPECT_EQ(r.player_id.dump(), c.player_id) << c.text;
        // is_pos belongs to relays alone, and stays false for every other type here.
        EXPECT_FALSE(r.is_pos) << c.text;
    }
}

// is_pos needs an object payload whose "kind" is exactly the string "pos"; x and y are then each
// set only when that field is a number, independently of the other, and the uint64 maximum comes
// back as its nearest double. Any other payload leaves all three unset while type stays relay.
TEST(ReadReceived, RelayPayloads) {
    const struct {
        const char* text;
        bool is_pos;
        std::optional<double> x;
        std::optional<double> y;
    } cases[] = {
        {R"({"type": "relay", "payload": {"kind": "pos", "x": 1000, "y": 1900}})", true, 1000, 1900},
        {R"({"type": "relay", "payload": {"kind": "pos", "x": 10.5}})", true, 10.5, std::nullopt},
        {R"({"type": "relay", "payload": {"y": -3, "kind": "pos"}})", true, std::nullopt, -3},
        {R"({"type": "relay", "payload": {"kind": "pos"}})", true, std::nullopt, std::nullopt},
        {R"({"type": "relay", "payload": {"kind": "pos", "x": "1", "y": true}})", true, std::nullopt, std::nullopt},
        {R"({"type": "relay", "payload": {"kind": "pos", "x": null, "y": [1]}})", true, std::nullopt, std::nullopt},
        {R"({"type": "relay", "payload": {"kind": "pos", "x": 18446744073709551615}})", true, 18446744073709551615.0,
         std::nullopt},
        {R"({"type": "relay", "payload": {"kind": "POS", "x": 1}})", false, std::nullopt, std::nullopt},
        {R"({"type": "relay", "payload": {"kind": ["pos"], "x": 1}})", false, std::nullopt, std::nullopt},
        {R"({"type": "relay", "payload": {"x": 1, "y": 2}})", false, std::nullopt, std::nullopt},
        {R"({"type": "relay"})", false, std::nullopt, std::nullopt},
        {R"({"type": "relay", "payload": null})", false, std::nullopt, std::nullopt},
        {R"({"type": "relay", "payload": false})", false, std::nullopt, std::nullopt},
        {R"({"type": "relay", "payload": 0})", false, std::nullopt, std::nullopt},
        {R"({"type": "relay", "payload": ""})", false, std::nullopt, std::nullopt},
        {R"({"type": "relay", "payload": []})", false, std::nullopt, std::nullopt},
        {R"({"type": "relay", "payload": {}})", false, std::nullopt, std::nullopt},
        {R"({"type": "relay", "payload": "pos"})", false, std::nullopt, std::nullopt},
        {R"({"type": "relay", "payload": [{"kind": "pos", "x": 1}]})", false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = p::read_received_text(c.text);
        EXPECT_EQ(r.type, MessageType::relay) << c.text;
        EXPECT_EQ(r.is_pos, c.is_pos) << c.text;
        EXPECT_EQ(r.x, c.x) << c.text;
        EXPECT_EQ(r.y, c.y) << c.text;
    }
}

// Text that does not parse, whatever the cause, gives one fixed local event: empty or cut text, a
// trailing comma, an invalid UTF-8 byte inside a string, or a number out of double range.
TEST(ReadReceived, BadTextIsTheLocalError) {
    for (const char* text : {"", "{", "{\"type\": \"start\"", "nul", "{\"type\": \"\xff\"}", "[1,]",
                             // a number past the double range is refused by the reader
                             R"({"type": "relay", "payload": {"kind": "pos", "x": 1e400}})"}) {
        const auto r = p::read_received_text(text);
        EXPECT_EQ(r.type, MessageType::error) << text;
        EXPECT_EQ(r.message, "bad_json_from_server") << text;
        // Whole-value equality: no other field of the result may differ from the event built
        // locally.
        EXPECT_EQ(r, p::bad_json_event()) << text;
    }
}

// The client's own events are typed values; the room server's messages of the same types
// read exactly as they do, so the receiving side cannot tell them apart.
TEST(ReadReceived, LocalEventsReadLikeTheServersMessagesOfTheirType) {
    // The message field is copied from the text, so a server net_error equals net_error_event with
    // the same words.
    const auto net_error = p::read_received_text(R"({"type": "net_error", "message": "refused"})");
    EXPECT_EQ(net_error.message, "refused");
    EXPECT_EQ(net_error, p::net_error_event("refused"));
    const auto net_closed = p::read_received_text(R"({"type": "net_closed"})");
    EXPECT_EQ(net_closed.type, MessageType::net_closed);
    EXPECT_EQ(net_closed, p::net_closed_event());
    // A server error that carries the bad-JSON message is indistinguishable from a local parse
    // failure.
    EXPECT_EQ(p::read_received_text(R"({"type": "error", "message": "bad_json_from_server"})"), p::bad_json_event());
}

// The server-side reader: join needs a string code, relay keeps any payload value (null when
// absent) without looking inside, extra fields such as a code on leave are ignored, and every bad
// or unknown message, unparsable text included, is the one invalid type.
TEST(ReadRequest, ClientMessages) {
    const struct {
        const char* text;
        RequestType type;
        const char* code;
        const char* payload;
    } cases[] = {
        {R"({"type": "create"})", RequestType::create, "", "null"},
        {R"({"type": "join", "code": "AB12CD"})", RequestType::join, "AB12CD", "null"},
        {R"({"type": "join", "code": ""})", RequestType::join, "", "null"},
        {R"({"type": "join", "code": 123456})", RequestType::invalid, "", "null"},
        {R"({"type": "join"})", RequestType::invalid, "", "null"},
        {R"({"type": "leave", "code": 1})", RequestType::leave, "", "null"},
        {R"({"type": "relay", "payload": {"kind": "pos", "x": 1}})", RequestType::relay, "", R"({"kind":"pos","x":1})"},
        {R"({"type": "relay", "payload": [1, "a"]})", RequestType::relay, "", R"([1,"a"])"},
        {R"({"type": "relay"})", RequestType::relay, "", "null"},
        {R"({"type": "start"})", RequestType::invalid, "", "null"},
        {R"({"type": ["create"]})", RequestType::invalid, "", "null"},
        {R"({"kind": "create"})", RequestType::invalid, "", "null"},
        {R"(["create"])", RequestType::invalid, "", "null"},
        {"42", RequestType::invalid, "", "null"},
        {"not json", RequestType::invalid, "", "null"},
        {"{\"type\": \"join\", \"code\": \"\xc3\"}", RequestType::invalid, "", "null"},
    };
    for (const auto& c : cases) {
        // code is "" and payload null whenever the case does not supply them, invalid requests
        // included.
        const auto r = p::read_request_text(c.text);
        EXPECT_EQ(r.type, c.type) << c.text;
        EXPECT_EQ(r.code, c.code) << c.text;
        EXPECT_EQ(r.payload.dump(), c.payload) << c.text;
    }
}

// A frame that holds a message and then a NUL byte is not JSON text, whatever follows the NUL
// (nlohmann's reader alone would stop there and take the message).
TEST(Readers, RefuseARawNulByte) {
    using namespace std::string_literals;
    // Each frame is a full message and then a NUL; both readers refuse it whether the NUL ends the
    // text or is followed by junk that would extend the object.
    for (const std::string& text : {R"({"type": "start"})"s + '\0', R"({"type": "create"})"s + '\0' + "[[[ junk",
                                    R"({"type": "relay", "payload": 1})"s + '\0' + R"(, "x": 2})"}) {
        EXPECT_EQ(p::read_received_text(text).type, MessageType::error);
        EXPECT_EQ(p::read_request_text(text).type, RequestType::invalid);
    }
    // Escaped, it is a character like any other.
    EXPECT_EQ(p::read_request_text(R"({"type": "join", "code": "A\u0000"})").code, "A"s + '\0');
}

// Nesting is bounded on the raw text, for both readers: at the limit a message is read, one
// level past it the whole text is refused, and brackets inside strings never count.
TEST(Nesting, BoundedBeforeParsing) {
    // levels counts every bracket, the object included: levels 3 gives {"type": "relay",
    // "payload": [[1]]}, one object and two arrays.
    const auto relay_nested = [](int levels, const std::string& inner = "1") {
        // {"type": "relay", "payload": [[...]]}: the outer object is one level already.
        return R"({"type": "relay", "payload": )" + std::string(levels - 1, '[') + inner +
               std::string(levels - 1, ']') + "}";
    };
    // The limit itself is allowed; one more level refuses the whole message, not just the deep
    // payload.
    EXPECT_EQ(p::read_request_text(relay_nested(p::MAX_NESTING)).type, RequestType::relay);
    EXPECT_EQ(p::read_request_text(relay_nested(p::MAX_NESTING + 1)).type, RequestType::invalid);
    // Half a million levels still gets a refusal on each side.
    EXPECT_EQ(p::read_request_text(relay_nested(500'000)).type, RequestType::invalid);
    EXPECT_EQ(p::read_received_text(relay_nested(500'000)).type, MessageType::error);
    // An over-deep text is the same bad_json event as text that does not parse.
    EXPECT_EQ(p::read_received_text(relay_nested(p::MAX_NESTING + 1)).message, "bad_json_from_server");

    // A JSON string holding brackets, braces and an escaped quote, then a space: a count that
    // ended the string at \" would take the brackets after it.
    const std::string brackets_in_text = R"("[[[[{{{{\"[[[[" )";
    // A join code of a hundred [ and an escaped quote before braces: none of it counts, and the
    // request is a plain join.
    std::string deep_text = R"({"type": "join", "code": ")" + std::string(100, '[') + R"(\"{{{{"})";
    EXPECT_EQ(p::read_request_text(deep_text).type, RequestType::join);
    // Placed as the innermost value at exactly the limit, the string's brackets add nothing, so it
    // is still read.
    EXPECT_EQ(p::read_request_text(relay_nested(p::MAX_NESTING, brackets_in_text)).type, RequestType::relay);
}

}  // namespace
